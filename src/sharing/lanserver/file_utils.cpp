#include "sharing/lanserver/file_utils.h"

#include "native/share/share_policy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <chrono>
#include <climits>
#include <cstdlib>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

constexpr qsizetype kMaxPathBytes = PATH_MAX - 1;
constexpr qsizetype kMaxSegmentBytes = NAME_MAX;

// Splits an absolute or relative path into its normalised segments; nothing when a segment is
// not acceptable as a file name here.
std::optional<QStringList> normalisedSegments(const QString &path)
{
    QStringList out;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        // A backslash is an ordinary character of a name here, not a separator.
        if (segment.contains(QChar(u'\0')))
            return std::nullopt;
        if (segment.toUtf8().size() > kMaxSegmentBytes)
            return std::nullopt;
        out.append(segment);
    }
    return out;
}

QString joinSegments(const QStringList &segments)
{
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

bool startsWithSegments(const QStringList &path, const QStringList &prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (path.at(i) != prefix.at(i))
            return false;
    }
    return true;
}

// The real path of an existing entry (links resolved), or nothing.
std::optional<QString> realPath(const QString &path)
{
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isPercentSafe(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

QString isoLocalTime(qint64 secondsSinceEpoch, qint64 nanoseconds)
{
    const qint64 micros = nanoseconds / 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(secondsSinceEpoch * 1000 + micros / 1000);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

QString isoLocalNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return isoLocalTime(ns / 1'000'000'000, ns % 1'000'000'000);
}

QString normalisedRoot(const QString &root)
{
    const auto segments = normalisedSegments(QDir(root).absolutePath());
    return segments ? joinSegments(*segments) : QDir(root).absolutePath();
}

std::optional<QString> resolveSharedPath(const QString &root, const QString &relative, LinkMode mode)
{
    if (relative.toUtf8().size() > kMaxPathBytes)
        return std::nullopt;
    const QString absoluteRoot = QDir(root).absolutePath();
    const QString joined = relative.startsWith(QLatin1Char('/')) ? relative
                                                                  : absoluteRoot + QLatin1Char('/') + relative;
    const auto rootSegments = normalisedSegments(absoluteRoot);
    const auto segments = normalisedSegments(joined);
    if (!rootSegments || !segments || !startsWithSegments(*segments, *rootSegments))
        return std::nullopt;
    const QString target = joinSegments(*segments);
    if (target.toUtf8().size() > kMaxPathBytes)
        return std::nullopt;

    // The part of the target that exists must really lie below the real root: a link inside
    // the root may point anywhere.
    const auto realRoot = realPath(absoluteRoot);
    if (!realRoot)
        return target; // no root yet: nothing below it exists that could lead out
    const auto realRootSegments = normalisedSegments(*realRoot);
    qsizetype checked = segments->size();
    if (mode == LinkMode::NoFollowLast && checked > rootSegments->size())
        --checked;
    for (; checked >= rootSegments->size(); --checked) {
        const QString prefix = joinSegments(segments->mid(0, checked));
        if (!entryExists(prefix))
            continue;
        const auto real = realPath(prefix);
        if (!real)
            return std::nullopt; // a dangling link: where it would lead is not ours to follow
        const auto realSegments = normalisedSegments(*real);
        if (!realSegments || !realRootSegments || !startsWithSegments(*realSegments, *realRootSegments))
            return std::nullopt;
        return target;
    }
    return target;
}

namespace {

// The root's forms that every lookup below it needs, worked out once per thread and root.
struct RootForms {
    QString root;
    QString absolute;
    QString normalised; // as the paths below it are written
    QStringList segments;
    QByteArray encoded;
    bool valid = false;
    // The root folder held open, and which folder that is: a lookup from it stands for one from
    // the path only while the path still names that folder.
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    ~RootForms()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // The held folder when the path still leads to it, else the folder the path leads to now.
    int folder()
    {
        struct stat st;
        if (fd >= 0 && ::stat(encoded.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
            return fd;
        if (fd >= 0)
            ::close(fd);
        fd = ::open(encoded.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            device = st.st_dev;
            inode = st.st_ino;
        }
        return fd;
    }
};

RootForms &rootForms(const QString &root)
{
    thread_local RootForms forms;
    if (!forms.valid || forms.root != root) {
        forms.root = root;
        forms.absolute = QDir(root).absolutePath();
        const auto segments = normalisedSegments(forms.absolute);
        forms.valid = segments.has_value();
        forms.segments = segments.value_or(QStringList());
        forms.normalised = joinSegments(forms.segments);
        forms.encoded = QFile::encodeName(forms.absolute);
        if (forms.fd >= 0)
            ::close(forms.fd);
        forms.fd = -1;
    }
    return forms;
}

// True when `relative` is already in normal form: segments that are neither empty nor "." nor
// "..", no NUL, none longer than a file name may be. Such a path needs no splitting.
bool isPlainRelative(const QString &relative)
{
    qsizetype segmentStart = 0;
    const qsizetype size = relative.size();
    for (qsizetype i = 0; i <= size; ++i) {
        const char16_t c = i < size ? relative.at(i).unicode() : u'/';
        if (c == u'\0')
            return false;
        if (c != u'/')
            continue;
        const qsizetype length = i - segmentStart;
        if (length == 0)
            return false;
        if (relative.at(segmentStart) == u'.' && (length == 1 || (length == 2 && relative.at(segmentStart + 1) == u'.')))
            return false;
        if (length * 3 > kMaxSegmentBytes
            && QStringView(relative).mid(segmentStart, length).toUtf8().size() > kMaxSegmentBytes)
            return false;
        segmentStart = i + 1;
    }
    return true;
}

} // namespace

std::optional<OpenedSharedFile> openSharedFileBeneath(const QString &root, const QString &relative)
{
    if (relative.size() * 3 > kMaxPathBytes && relative.toUtf8().size() > kMaxPathBytes)
        return std::nullopt;
    RootForms &forms = rootForms(root);
    if (!forms.valid)
        return std::nullopt;
    OpenedSharedFile file;
    QByteArray below;
    if (!relative.isEmpty() && !relative.startsWith(QLatin1Char('/')) && isPlainRelative(relative)) {
        file.path = forms.segments.isEmpty() ? QLatin1Char('/') + relative
                                             : forms.normalised + QLatin1Char('/') + relative;
        below = QFile::encodeName(relative);
    } else {
        const QString joined = relative.startsWith(QLatin1Char('/')) ? relative
                                                                      : forms.absolute + QLatin1Char('/') + relative;
        const auto segments = normalisedSegments(joined);
        if (!segments || segments->size() <= forms.segments.size() || !startsWithSegments(*segments, forms.segments))
            return std::nullopt;
        file.path = joinSegments(*segments);
        below = QFile::encodeName(segments->mid(forms.segments.size()).join(QLatin1Char('/')));
    }
    if (file.path.size() * 3 > kMaxPathBytes && file.path.toUtf8().size() > kMaxPathBytes)
        return std::nullopt;

    const int rootFd = forms.folder();
    if (rootFd < 0)
        return std::nullopt;
    open_how how{};
    // Not blocking: a pipe put in the file's place must not hold the request. A regular file
    // reads the same either way.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, rootFd, below.constData(), &how, sizeof how));
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    file.fd = fd;
    file.size = quint64(st.st_size);
    file.stamp = FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                           qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                           qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
    return file;
}

QByteArray contentTypeOfPath(QStringView path)
{
    struct Entry {
        QLatin1StringView extension;
        QByteArray type;
    };
    static const Entry table[] = {
        {QLatin1StringView(".html"), QByteArrayLiteral("text/html")},
        {QLatin1StringView(".htm"), QByteArrayLiteral("text/html")},
        {QLatin1StringView(".css"), QByteArrayLiteral("text/css")},
        {QLatin1StringView(".js"), QByteArrayLiteral("application/javascript")},
        {QLatin1StringView(".json"), QByteArrayLiteral("application/json")},
        {QLatin1StringView(".png"), QByteArrayLiteral("image/png")},
        {QLatin1StringView(".jpg"), QByteArrayLiteral("image/jpeg")},
        {QLatin1StringView(".jpeg"), QByteArrayLiteral("image/jpeg")},
        {QLatin1StringView(".gif"), QByteArrayLiteral("image/gif")},
        {QLatin1StringView(".pdf"), QByteArrayLiteral("application/pdf")},
        {QLatin1StringView(".txt"), QByteArrayLiteral("text/plain")},
        {QLatin1StringView(".woff"), QByteArrayLiteral("font/woff")},
        {QLatin1StringView(".woff2"), QByteArrayLiteral("font/woff2")},
        {QLatin1StringView(".ttf"), QByteArrayLiteral("font/ttf")},
        {QLatin1StringView(".otf"), QByteArrayLiteral("font/otf")},
    };
    static const QByteArray fallback = QByteArrayLiteral("application/octet-stream");
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView last = path.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot <= 0)
        return fallback;
    const QStringView extension = last.mid(dot);
    for (const Entry &entry : table) {
        if (extension.compare(entry.extension, Qt::CaseInsensitive) == 0)
            return entry.type;
    }
    return fallback;
}

QByteArray contentDisposition(const QString &name)
{
    QByteArray ascii;
    ascii.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Outside ASCII, controls, quotes and backslashes would break (or extend) the header.
        if (u >= 0x7F || u < 0x20 || u == u'"' || u == u'\\')
            ascii.append('_');
        else
            ascii.append(char(u));
    }
    QByteArray encoded;
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : name.toUtf8()) {
        if (isPercentSafe(byte)) {
            encoded.append(byte);
        } else {
            const auto u = static_cast<unsigned char>(byte);
            encoded.append('%');
            encoded.append(hex[u >> 4]);
            encoded.append(hex[u & 0xF]);
        }
    }
    return QByteArrayLiteral("attachment; filename=\"") + ascii + QByteArrayLiteral("\"; filename*=UTF-8''")
           + encoded;
}

int openRegularFile(const QString &path)
{
    return openRegularFile(QFile::encodeName(path));
}

int openRegularFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -errno;
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QByteArray percentDecode(const QByteArray &text, bool plusIsSpace)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '%' && i + 2 < text.size() && percentDigitValue(text.at(i + 1)) >= 0 && percentDigitValue(text.at(i + 2)) >= 0) {
            out.append(char(percentDigitValue(text.at(i + 1)) * 16 + percentDigitValue(text.at(i + 2))));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace quillon

namespace quillon {

bool Utf8Validator::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size && !m_error; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (m_pending == 0) {
            if (byte < 0x80)
                continue;
            if (byte >= 0xC2 && byte <= 0xDF) {
                m_pending = 1; m_length = 2; m_codePoint = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                m_pending = 2; m_length = 3; m_codePoint = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                m_pending = 3; m_length = 4; m_codePoint = byte & 0x07;
            } else {
                m_error = true;
            }
            continue;
        }
        if ((byte & 0xC0) != 0x80) {
            m_error = true;
            continue;
        }
        m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
        if (--m_pending == 0) {
            const bool overlong = (m_length == 3 && m_codePoint < 0x800) || (m_length == 4 && m_codePoint < 0x10000);
            const bool surrogate = m_codePoint >= 0xD800 && m_codePoint <= 0xDFFF;
            if (overlong || surrogate || m_codePoint > 0x10FFFF)
                m_error = true;
        }
    }
    return !m_error;
}

} // namespace quillon
