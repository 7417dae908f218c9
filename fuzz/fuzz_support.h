#pragma once

// What the fuzz targets share: a process set up as the application's libraries expect it
// (a Qt application object, settings and data folders in a private temporary folder, quiet
// logs), the input cut into parts, and a raw HTTP exchange with a server of ours on loopback.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <cstdint>

namespace quillon::fuzz {

// Once per process: XDG folders and the settings file below a private temporary folder, a
// QCoreApplication (a QGuiApplication on the offscreen platform with `gui`), and a message
// handler that drops log lines (a fatal one still aborts). Safe to call more than once.
void setUp(bool gui = false);
// Empties the settings: the store is pointed at its file again, which is removed first, so
// that what an input set is not carried into the next one.
void freshSettings();
// The private temporary folder of the process.
QString scratchDir();

// The input as bytes.
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}
// The input cut at each line "--" (the separator "\n--\n") into at most `count` parts (the
// last one keeps any further separators); missing parts are empty.
QList<QByteArray> parts(const QByteArray &input, qsizetype count);

// Sends `request` to 127.0.0.1:`port`, closes the sending side and answers what the server
// wrote back until it closed the connection (or `timeoutMs` passed without a byte).
QByteArray httpExchange(quint16 port, const QByteArray &request, int timeoutMs = 2000);

// A shared folder and a folder beside it, outside the share, in the private temporary folder
// (made where missing): their paths go to `root` and `outside`.
void makeShareFolders(QString &root, QString &outside);
// A shared folder's fixture, put back after an input changed it: the file with `content`
// where nothing stands at `path`, a link to `target` where `link` is not a link.
void ensureFile(const QString &path, const QByteArray &content);
void ensureLink(const QString &target, const QString &link);

// Runs the Qt event loop until `done` answers true or `timeoutMs` passed.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 5000);

} // namespace quillon::fuzz
