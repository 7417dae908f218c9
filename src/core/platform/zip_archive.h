#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>

#include <memory>

class QIODevice;

namespace quillon {

// ZIP archives, read and written by a module of their own (libquillon_archive) that nothing
// links: the ZIP library and what it pulls in are loaded when an archive is first handled,
// not at every start. The module answers these interfaces; the numbers they give are the ZIP
// library's error codes (0 for none).

// The entries of an archive held in memory, one after another.
class ZipReader {
public:
    enum class EntryRead { Read, CannotOpen, Damaged };

    virtual ~ZipReader() = default;
    // False when the bytes are no ZIP archive.
    virtual bool open() = 0;
    virtual int zipError() const = 0;
    virtual bool goToFirstFile() = 0;
    virtual bool goToNextFile() = 0;
    virtual QString currentFileName() const = 0;
    // The whole of the current entry.
    virtual EntryRead readCurrentFile(QByteArray *bytes) = 0;
};

// An archive written to a device that stays open (and is not closed) when it is finished:
// ZIP64 and UTF-8 names enabled, each entry deflated at the fastest level.
class ZipWriter {
public:
    virtual ~ZipWriter() = default;
    virtual bool open() = 0;
    // Finishes the archive; zipError() then tells whether that went well.
    virtual void close() = 0;
    virtual int zipError() const = 0;
    // Starts the entry `name`; a started entry ends at the next openEntry(), closeEntry() or
    // when the writer goes.
    virtual bool openEntry(const QString &name, const QDateTime &when, QFileDevice::Permissions permissions) = 0;
    // The same for a name as the file system gave its bytes: a valid UTF-8 name is stored with
    // the UTF-8 flag, any other as its bytes without it (as the ZIP format allows).
    virtual bool openEntryBytes(const QByteArray &name, const QDateTime &when, QFileDevice::Permissions permissions) = 0;
    virtual bool writeEntry(const char *data, qint64 size) = 0;
    virtual void closeEntry() = 0;
    // The error of the current (or just closed) entry.
    virtual int entryError() const = 0;
};

// What the module's entry point "quillon_zip_module" answers.
struct ZipModule {
    std::unique_ptr<ZipReader> (*reader)(const QByteArray &archive);
    std::unique_ptr<ZipWriter> (*writer)(QIODevice *device);
};

// The module, loaded on first call from any thread; null, and why in `error`, when it cannot
// be loaded. Every later call gives the same answer.
const ZipModule *zipModule(QString *error = nullptr);

} // namespace quillon
