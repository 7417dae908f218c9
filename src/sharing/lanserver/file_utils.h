#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillon {

// The content type of a path by the extension of its last segment: from its last "." on, none
// when that segment has no "." or begins with its only "."; case does not matter. Unknown or
// no extension gives "application/octet-stream".
QByteArray contentTypeOfPath(QStringView path);

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", "1.0 GB".
QString formatBytes(qint64 bytes);

// Local date and time in ISO-8601 extended form without zone: milliseconds always, three more
// digits of microseconds when those are not zero.
QString isoLocalTime(qint64 secondsSinceEpoch, qint64 nanoseconds);
QString isoLocalNow();

// How the last segment of a path is treated when the path is checked against the real root.
enum class LinkMode {
    FollowLast,   // the entry itself is used (read, written, listed): a link there must stay inside
    NoFollowLast, // the entry is acted on as a name in its folder (deleted): only its folder is checked
};

// The absolute path of `relative` below `root`, or nothing when it leaves the root. The path is
// joined and normalised segment by segment ("." and empty segments dropped, ".." removes the
// segment before it; an absolute `relative` replaces the root), then its existing part is
// resolved through the file system so that a link inside the root that points elsewhere is
// refused too. Segments holding NUL or "\", over-long segments and over-long paths are refused.
std::optional<QString> resolveSharedPath(const QString &root, const QString &relative,
                                         LinkMode mode = LinkMode::FollowLast);

// What tells one version of a file from another: a change of its content changes its change
// time (which no caller can set), a replacement its inode.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// A regular file opened for reading below a root.
struct OpenedSharedFile {
    int fd = -1; // non-blocking, which a regular file's reads do not heed
    quint64 size = 0;
    FileStamp stamp;
    QString path; // the normalised absolute path, as resolveSharedPath answers it
};

// Opens the regular file `relative` below `root` in a few system calls: the path's segments are
// checked as resolveSharedPath checks them, then the file is looked up from the root with a
// lookup the kernel keeps below it (links included, which must not lead out on the way).
// Answers nothing whenever that lookup gives no regular file: a link that leaves the folder or
// jumps to an absolute path, a missing entry, a folder, a system without such lookups. The
// caller then takes the full way (resolveSharedPath and its own checks), which decides those.
std::optional<OpenedSharedFile> openSharedFileBeneath(const QString &root, const QString &relative);

// The normalised absolute form of a root folder, as resolveSharedPath compares it.
QString normalisedRoot(const QString &root);

// The value of a Content-Disposition header that offers `name` as an attachment: an ASCII-only
// quoted fallback and the exact UTF-8 name percent-encoded.
QByteArray contentDisposition(const QString &name);

// Opens a regular file for reading without ever waiting on what is not one (a pipe put in its
// place): answers the descriptor, or minus the errno (EINVAL when it is no regular file).
int openRegularFile(const QString &path);
// The same for a path as the file system's bytes (a name that is not UTF-8 has no QString
// that gives its bytes back).
int openRegularFile(const QByteArray &path);

// Percent-escapes decoded; with `plusIsSpace` a "+" reads as a space (form encoding).
QByteArray percentDecode(const QByteArray &text, bool plusIsSpace);

} // namespace quillon

namespace quillon {

// Checks UTF-8 as it arrives in pieces (a character may be split between two pieces):
// rejects stray continuation bytes, overlong forms, surrogates and code points above U+10FFFF.
class Utf8Validator {
public:
    bool feed(const char *data, size_t size);
    // True when no error was seen and no character is left incomplete.
    bool complete() const { return !m_error && m_pending == 0; }

private:
    bool m_error = false;
    int m_pending = 0;      // continuation bytes still expected
    quint32 m_codePoint = 0;
    int m_length = 0;       // length of the current sequence
};

} // namespace quillon
