// The ZIP archives behind core/platform/zip_archive.h, in a module of its own: QuaZip, and the Qt 5
// compatibility and bzip2 libraries it links, are loaded with it when an archive is first
// handled.

#include "core/platform/zip_archive.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace quillon {

namespace {

class QuaZipReader final : public ZipReader {
public:
    explicit QuaZipReader(const QByteArray &archive) : m_zip(&m_buffer) { m_buffer.setData(archive); }

    bool open() override { return m_zip.open(QuaZip::mdUnzip); }
    int zipError() const override { return m_zip.getZipError(); }
    bool goToFirstFile() override { return m_zip.goToFirstFile(); }
    bool goToNextFile() override { return m_zip.goToNextFile(); }
    QString currentFileName() const override { return m_zip.getCurrentFileName(); }

    EntryRead readCurrentFile(QByteArray *bytes) override
    {
        QuaZipFile entry(&m_zip);
        if (!entry.open(QIODevice::ReadOnly))
            return EntryRead::CannotOpen;
        *bytes = entry.readAll();
        entry.close();
        return entry.getZipError() == UNZ_OK ? EntryRead::Read : EntryRead::Damaged;
    }

private:
    QBuffer m_buffer; // before the archive that reads it
    QuaZip m_zip;
};

class QuaZipWriter final : public ZipWriter {
public:
    explicit QuaZipWriter(QIODevice *device) : m_zip(device)
    {
        m_zip.setZip64Enabled(true);
        m_zip.setUtf8Enabled(true);
        // Used only for the names that are not UTF-8, each character one of their bytes.
        m_zip.setFileNameCodec("ISO-8859-1");
        m_zip.setAutoClose(false);
    }

    bool open() override { return m_zip.open(QuaZip::mdCreate); }
    void close() override
    {
        m_entry.reset();
        m_zip.close();
    }
    int zipError() const override { return m_zip.getZipError(); }

    bool openEntry(const QString &name, const QDateTime &when, QFileDevice::Permissions permissions) override
    {
        m_entry.reset(); // an entry still open is closed first
        QuaZipNewInfo info(name);
        info.dateTime = when;
        info.setPermissions(permissions);
        m_entry = std::make_unique<QuaZipFile>(&m_zip);
        return m_entry->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_BEST_SPEED);
    }
    bool openEntryBytes(const QByteArray &name, const QDateTime &when, QFileDevice::Permissions permissions) override
    {
        const QString text = QString::fromUtf8(name);
        if (text.toUtf8() == name)
            return openEntry(text, when, permissions);
        // The archive's UTF-8 flag goes on every entry opened while it is set.
        m_zip.setUtf8Enabled(false);
        zipClearFlags(m_zip.getZipFile(), ZIP_ENCODING_UTF8);
        const bool opened = openEntry(QString::fromLatin1(name), when, permissions);
        zipSetFlags(m_zip.getZipFile(), ZIP_ENCODING_UTF8);
        m_zip.setUtf8Enabled(true);
        return opened;
    }
    bool writeEntry(const char *data, qint64 size) override { return m_entry && m_entry->write(data, size) == size; }
    void closeEntry() override
    {
        if (m_entry)
            m_entry->close();
    }
    int entryError() const override { return m_entry ? m_entry->getZipError() : 0; }

private:
    QuaZip m_zip;
    std::unique_ptr<QuaZipFile> m_entry; // after the archive, so it goes first
};

std::unique_ptr<ZipReader> makeReader(const QByteArray &archive)
{
    return std::make_unique<QuaZipReader>(archive);
}

std::unique_ptr<ZipWriter> makeWriter(QIODevice *device)
{
    return std::make_unique<QuaZipWriter>(device);
}

} // namespace

} // namespace quillon

extern "C" const quillon::ZipModule *quillon_zip_module()
{
    static const quillon::ZipModule module{&quillon::makeReader, &quillon::makeWriter};
    return &module;
}
