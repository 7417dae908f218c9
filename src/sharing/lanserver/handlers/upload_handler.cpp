#include "sharing/lanserver/handlers/upload_handler.h"

#include "core/platform/microhttpd_library.h"
#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

constexpr size_t kPostBufferBytes = 64 * 1024;

struct UploadFileInfo {
    QString fileName;
    QByteArray key;
    QString tempPath;
    quint64 bytes = 0;
};

// The media type and the boundary parameter of a Content-Type value.
struct ContentType {
    QByteArray mediaType;
    std::optional<QByteArray> boundary;
};

ContentType parseContentType(const QByteArray &value)
{
    ContentType out;
    const QList<QByteArray> parts = value.split(';');
    out.mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "boundary")
            continue;
        QByteArray boundary = param.mid(eq + 1).trimmed();
        if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        out.boundary = boundary;
    }
    return out;
}

// The first segment of a file name that has at least two segments ("/" alone counts as the
// first segment of a name that begins with it), or nothing.
std::optional<QString> rootFolderOf(const QString &fileName)
{
    QStringList segments;
    if (fileName.startsWith(QLatin1Char('/')))
        segments.append(QStringLiteral("/"));
    for (const QString &segment : fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(segment);
    if (segments.size() < 2)
        return std::nullopt;
    return segments.first();
}

// A file name of an upload part: relative segments, none of them "." or "..", the last one
// not empty, and no control characters (line breaks, tabs, escapes), which would make names
// that break listings, logs and the headers of later downloads.
bool isUsableFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName.endsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : fileName) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    for (const QString &segment : fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// A refused name as the error text shows it: its control characters as %XX escapes of their
// UTF-8 bytes, so the reply holds no line break or escape sequence of its own.
QString shownFileName(const QString &fileName)
{
    QString out;
    for (const QChar c : fileName) {
        if (c.category() != QChar::Other_Control) {
            out += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// Browsers write a double quote in a part's file name as %22 and line breaks as %0D and %0A,
// and leave every other character (a "%" too) as it is: only those three are undone.
QByteArray browserFileName(const char *raw)
{
    QByteArray name(raw);
    if (!name.contains('%'))
        return name;
    name.replace("%22", "\"").replace("%0D", "\r").replace("%0A", "\n");
    return name;
}

bool writeAll(int fd, const char *data, size_t size, int &error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Puts a finished temporary file in the target's place (replacing a file there).
int moveIntoPlace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) == 0)
        return 0;
    const int error = errno;
    if (error != EXDEV)
        return error;
    // Another file system below the root: copy, then drop the temporary file.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return EIO;
    ::unlink(source.constData());
    return 0;
}

class UploadSink final : public BodySink {
public:
    UploadSink(QString rootDir, QString dir, QString dirTarget)
        : m_rootDir(std::move(rootDir)), m_dir(std::move(dir)), m_dirTarget(std::move(dirTarget))
    {
    }

    bool start(void *connection)
    {
        m_processor = m_mhd.create_post_processor(static_cast<MHD_Connection *>(connection), kPostBufferBytes,
                                                  &UploadSink::iterate, this);
        return m_processor != nullptr;
    }

    ~UploadSink() override
    {
        if (m_processor)
            m_mhd.destroy_post_processor(m_processor);
        closeCurrent();
        for (const UploadFileInfo &part : m_parts) {
            if (!part.tempPath.isEmpty())
                ::unlink(QFile::encodeName(part.tempPath).constData());
        }
        // A failed upload takes back the folders it made that stayed empty; what was written
        // into them before the failure stays, and so do they then.
        if (!m_succeeded) {
            for (auto it = m_madeFolders.crbegin(); it != m_madeFolders.crend(); ++it)
                ::rmdir(QFile::encodeName(*it).constData());
        }
    }

    void feed(const char *data, size_t size) override
    {
        if (m_processor && m_mhd.post_process(m_processor, data, size) != MHD_YES && m_error.isEmpty())
            m_error = QStringLiteral("Malformed multipart body");
    }

    void finish(LanRequest &request) override
    {
        if (m_processor) {
            // Not at the closing boundary: the body was cut short, so its last part is too.
            if (m_mhd.destroy_post_processor(m_processor) != MHD_YES && m_error.isEmpty())
                m_error = QStringLiteral("Malformed multipart body");
            m_processor = nullptr;
        }
        closeCurrent();
        // A name must name a file below the upload's folder: an empty one names the folder
        // itself, and "." or ".." would be taken for a folder name of the upload (".." as the
        // root folder "..", renamed ".._1"). The first such part ended the upload's writing.
        if (m_refusedName) {
            sendErrorResponse(request, 400,
                              QStringLiteral("Invalid file name: \"%1\"").arg(shownFileName(*m_refusedName)));
            return;
        }
        if (!m_error.isEmpty()) {
            sendErrorResponse(request, 500, QStringLiteral("Upload failed: ") + m_error);
            return;
        }
        if (m_parts.empty()) {
            sendErrorResponse(request, 400, QStringLiteral("No file found in upload"));
            return;
        }

        std::optional<QString> rootFolder;
        for (const UploadFileInfo &part : m_parts) {
            if ((rootFolder = rootFolderOf(part.fileName)))
                break;
        }
        QString newRoot;
        if (rootFolder) {
            newRoot = *rootFolder;
            const QString base = m_dirTarget + QLatin1Char('/');
            for (int n = 1; QFileInfo(base + newRoot).isDir(); ++n)
                newRoot = *rootFolder + QLatin1Char('_') + QString::number(n);
        }

        // Every target is checked before the first file is moved into place.
        std::vector<QString> targets;
        for (const UploadFileInfo &part : m_parts) {
            QString relative = part.fileName;
            if (rootFolder && relative.startsWith(*rootFolder))
                relative = newRoot + relative.mid(rootFolder->size());
            const QString joined = m_dir.isEmpty() ? relative : m_dir + QLatin1Char('/') + relative;
            const auto target = resolveSharedPath(m_rootDir, joined);
            if (!target) {
                sendErrorResponse(request, 403, QStringLiteral("Access denied"));
                return;
            }
            targets.push_back(*target);
        }

        for (size_t i = 0; i < m_parts.size(); ++i) {
            UploadFileInfo &part = m_parts[i];
            const QString parent = QFileInfo(targets[i]).path();
            if (!makeFolders(parent)) {
                sendErrorResponse(request, 500, QStringLiteral("Upload failed: Unable to create folder ") + parent);
                return;
            }
            if (const int error = moveIntoPlace(part.tempPath, targets[i])) {
                sendErrorResponse(request, 500, QStringLiteral("Upload failed: ") + errnoText(error));
                return;
            }
            part.tempPath.clear();
        }

        m_succeeded = true;
        const bool renamed = rootFolder && newRoot != *rootFolder;
        sendJsonResponse(request,
                         ordered_json{{"success", true},
                                      {"message", renamed ? toJsonText(QStringLiteral("文件夹已重命名为 ") + newRoot)
                                                          : std::string("File(s) uploaded successfully")},
                                      {"newRootDir", rootFolder ? ordered_json(toJsonText(newRoot)) : ordered_json()}});
    }

private:
    static MHD_Result iterate(void *cls, MHD_ValueKind, const char *key, const char *filename, const char *,
                              const char *, const char *data, uint64_t off, size_t size)
    {
        static_cast<UploadSink *>(cls)->onData(key, filename, data, off, size);
        return MHD_YES;
    }

    void onData(const char *key, const char *filename, const char *data, uint64_t off, size_t size)
    {
        if (!filename || m_refusedName)
            return; // a plain form field, or the upload is refused already
        const QByteArray keyBytes(key ? key : "");
        const QString name = QString::fromUtf8(browserFileName(filename));
        if (!isUsableFileName(name)) {
            closeCurrent();
            m_refusedName = name; // nothing more is written
            return;
        }
        const bool samePart = !m_parts.empty() && m_fd >= 0 && m_parts.back().key == keyBytes
                              && m_parts.back().fileName == name && (off != 0 || m_parts.back().bytes == 0);
        if (!samePart)
            beginPart(keyBytes, name);
        if (!m_error.isEmpty() || size == 0)
            return;
        int error = 0;
        if (!writeAll(m_fd, data, size, error)) {
            m_error = errnoText(error);
            return;
        }
        m_parts.back().bytes += size;
    }

    void beginPart(const QByteArray &key, const QString &fileName)
    {
        closeCurrent();
        UploadFileInfo part;
        part.key = key;
        part.fileName = fileName;
        if (m_error.isEmpty()) {
            makeFolders(m_dirTarget);
            QByteArray pattern = QFile::encodeName(m_dirTarget + QStringLiteral("/.quillon-upload-XXXXXX"));
            m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (m_fd < 0) {
                m_error = errnoText(errno);
            } else {
                ::fchmod(m_fd, 0644);
                part.tempPath = QFile::decodeName(pattern);
            }
        }
        m_parts.push_back(std::move(part));
    }

    // Creates a folder with its missing parents, remembering those it made.
    bool makeFolders(const QString &path)
    {
        if (QFileInfo(path).isDir())
            return true;
        QStringList missing;
        for (QString folder = path; !folder.isEmpty() && !QFileInfo::exists(folder);) {
            missing.prepend(folder);
            const QString parent = QFileInfo(folder).path();
            if (parent == folder)
                break;
            folder = parent;
        }
        for (const QString &folder : std::as_const(missing)) {
            if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
                m_madeFolders.append(folder);
            else if (errno != EEXIST)
                return false;
        }
        return QFileInfo(path).isDir();
    }

    void closeCurrent()
    {
        if (m_fd >= 0) {
            if (::close(m_fd) != 0 && m_error.isEmpty())
                m_error = errnoText(errno);
            m_fd = -1;
        }
    }

    QString m_rootDir;
    QString m_dir;
    QString m_dirTarget;
    const MicrohttpdLibrary &m_mhd = MicrohttpdLibrary::loaded(); // a sink lives inside a running server
    MHD_PostProcessor *m_processor = nullptr;
    std::vector<UploadFileInfo> m_parts;
    int m_fd = -1;
    QString m_error;
    std::optional<QString> m_refusedName;
    QStringList m_madeFolders; // parents before their children
    bool m_succeeded = false;
};

} // namespace

std::unique_ptr<BodySink> handleUpload(LanRequest &request, const QString &rootDir)
{
    if (request.method != "POST") {
        sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
        return nullptr;
    }
    const QString dir = request.queryValue(QStringLiteral("dir")).value_or(QString());
    const auto dirTarget = resolveSharedPath(rootDir, dir);
    if (!dirTarget) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return nullptr;
    }
    const ContentType type = parseContentType(request.headerValue("Content-Type"));
    if (!request.hasHeader("Content-Type") || !type.mediaType.startsWith("multipart/form-data")) {
        sendErrorResponse(request, 400, QStringLiteral("Invalid content type. Expected multipart/form-data"));
        return nullptr;
    }
    if (!type.boundary || type.boundary->isEmpty()) {
        sendErrorResponse(request, 400, QStringLiteral("No boundary found in content type"));
        return nullptr;
    }
    auto sink = std::make_unique<UploadSink>(rootDir, dir, *dirTarget);
    if (!sink->start(request.connection)) {
        sendErrorResponse(request, 400, QStringLiteral("No boundary found in content type"));
        return nullptr;
    }
    return sink;
}

} // namespace quillon
