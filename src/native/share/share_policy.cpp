#include "native/share/share_policy.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>

namespace quillon {

namespace {

std::optional<QByteArray> realPathOf(const QByteArray &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return std::nullopt;
    return QByteArray(resolved);
}

bool isInside(const QByteArray &realRoot, const QByteArray &real)
{
    return real == realRoot || (real.startsWith(realRoot) && (realRoot.endsWith('/') || real.at(realRoot.size()) == '/'));
}

// Walks a folder without following links, to the first link that leads out or nowhere.
SharePath::Tree linksStayInside(const QByteArray &realRoot, const QByteArray &folder, int depth)
{
    if (depth > SharePath::kTreeDepthLimit)
        return SharePath::Tree::TooDeep; // deeper than any share a client lays out; not walked further
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return SharePath::Tree::Inside;
    SharePath::Tree result = SharePath::Tree::Inside;
    while (result == SharePath::Tree::Inside) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            const auto real = realPathOf(path);
            if (!real || !isInside(realRoot, *real))
                result = SharePath::Tree::LeadsOut;
        } else if (S_ISDIR(info.st_mode)) {
            result = linksStayInside(realRoot, path, depth + 1);
        }
    }
    ::closedir(dir);
    return result;
}

} // namespace

QByteArray SharePath::realRoot(const QString &root)
{
    return realPathOf(QFile::encodeName(root)).value_or(QByteArray());
}

std::optional<QList<QByteArray>> SharePath::segments(const QByteArray &encodedPath)
{
    QList<QByteArray> out;
    for (const QByteArray &part : encodedPath.split('/')) {
        QByteArray decoded;
        decoded.reserve(part.size());
        for (qsizetype i = 0; i < part.size(); ++i) {
            char c = part.at(i);
            if (c == '%') {
                const int high = i + 2 < part.size() ? percentDigitValue(part.at(i + 1)) : -1;
                const int low = high >= 0 ? percentDigitValue(part.at(i + 2)) : -1;
                if (low < 0)
                    return std::nullopt;
                c = char(high * 16 + low);
                i += 2;
            }
            decoded.append(c);
        }
        if (decoded.isEmpty())
            continue;
        if (decoded == "." || decoded == ".." || decoded.contains('/') || decoded.contains('\\'))
            return std::nullopt;
        for (const char c : decoded) {
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                return std::nullopt;
        }
        out.append(decoded);
    }
    return out;
}

bool SharePath::staysInside(const QByteArray &realRoot, const QList<QByteArray> &segments)
{
    if (realRoot.isEmpty())
        return false;
    QByteArray current = realRoot;
    for (const QByteArray &segment : segments) {
        const QByteArray path = current + '/' + segment;
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR; // the rest is a name still to be made
        if (S_ISLNK(info.st_mode)) {
            const auto real = realPathOf(path);
            if (!real || !isInside(realRoot, *real))
                return false;
            current = *real;
        } else {
            current = path;
        }
    }
    return true;
}

SharePath::Tree SharePath::checkTree(const QByteArray &realRoot, const QList<QByteArray> &segments)
{
    const QByteArray real = realTarget(realRoot, segments);
    struct stat info;
    if (real.isEmpty() || ::stat(real.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Tree::Inside;
    return linksStayInside(realRoot, real, 0);
}

QByteArray SharePath::realTarget(const QByteArray &realRoot, const QList<QByteArray> &segments)
{
    QByteArray path = realRoot;
    for (const QByteArray &segment : segments)
        path += '/' + segment;
    return realPathOf(path).value_or(QByteArray());
}

QByteArray SharePath::realDestination(const QByteArray &realRoot, const QList<QByteArray> &segments)
{
    if (segments.isEmpty())
        return realRoot;
    const QByteArray folder = realTarget(realRoot, segments.mid(0, segments.size() - 1));
    return folder.isEmpty() ? QByteArray() : folder + '/' + segments.constLast();
}

bool SharePath::isWithin(const QByteArray &folder, const QByteArray &path)
{
    return !folder.isEmpty() && isInside(folder, path);
}

QByteArray SharePath::encode(const QList<QByteArray> &segments, bool trailingSlash)
{
    QByteArray out;
    for (const QByteArray &segment : segments)
        out += '/' + segment.toPercentEncoding(); // all but the unreserved characters
    if (out.isEmpty() || trailingSlash)
        out.append('/');
    return out;
}

int percentDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString shareXmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            continue;
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray shareHeaderText(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const bool markup = c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&')
                            || c == QLatin1Char('"');
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph || markup)
            continue;
        out += c;
    }
    return out.simplified().toUtf8();
}

std::string peerAddressKey(const sockaddr *address, socklen_t length)
{
    if (!address)
        return {};
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return std::string(reinterpret_cast<const char *>(&in->sin_addr), sizeof(in->sin_addr));
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return std::string(reinterpret_cast<const char *>(&in6->sin6_addr), sizeof(in6->sin6_addr));
    }
    return {};
}

} // namespace quillon
