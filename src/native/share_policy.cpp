#include "native/share_policy.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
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

// Walks a folder without following links; false at the first link that leads out or nowhere.
bool linksStayInside(const QByteArray &realRoot, const QByteArray &folder, int depth)
{
    if (depth > 64)
        return false; // deeper than any share a client lays out; not walked further
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return true;
    bool inside = true;
    while (inside) {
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
            inside = real && isInside(realRoot, *real);
        } else if (S_ISDIR(info.st_mode)) {
            inside = linksStayInside(realRoot, path, depth + 1);
        }
    }
    ::closedir(dir);
    return inside;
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

bool SharePath::treeLeadsOut(const QByteArray &realRoot, const QList<QByteArray> &segments)
{
    QByteArray path = realRoot;
    for (const QByteArray &segment : segments)
        path += '/' + segment;
    const auto real = realPathOf(path);
    struct stat info;
    if (!real || ::stat(real->constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return !linksStayInside(realRoot, *real, 0);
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

} // namespace quillon
