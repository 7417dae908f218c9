#include "sharing/lan_fixture.h"

#include "sharing/lanserver/file_utils.h"

#include <QBuffer>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QUrl>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstring>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

using namespace quillon;
using namespace quillon::testing;

namespace {

const QByteArray kBoundary = "----QuillonTestBoundary7MA4YWxk";

RawHttpClient::Headers multipartHeaders()
{
    return {qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + kBoundary)};
}

RawHttpResponse upload(quint16 port, const QByteArray &dir, const QList<QPair<QByteArray, QByteArray>> &files)
{
    RawHttpClient client(port);
    const QByteArray target = dir.isNull() ? QByteArray("/upload") : "/upload?dir=" + dir;
    return client.request("POST", target, multipartHeaders(), RawHttpClient::multipartBody(kBoundary, files));
}

struct ZipEntry {
    QString name;
    QByteArray content;
    quint32 mode;
};

QList<ZipEntry> readZip(const QByteArray &bytes, bool *ok)
{
    QList<ZipEntry> out;
    QBuffer buffer;
    buffer.setData(bytes);
    QuaZip zip(&buffer);
    *ok = zip.open(QuaZip::mdUnzip);
    if (!*ok)
        return out;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QuaZipFile file(&zip);
        file.open(QIODevice::ReadOnly);
        out.append({info.name, file.readAll(), info.externalAttr >> 16});
        file.close();
        *ok = *ok && file.getZipError() == 0;
    }
    return out;
}

void setAge(const QString &path, int secondsAgo)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    utimbuf times{when, when};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Deterministic bytes for the large transfers (a cheap generator, not zeros: compression or
// sparse tricks must not make the check easy).
void fillPattern(char *out, qint64 size, quint64 offset)
{
    for (qint64 i = 0; i < size; ++i) {
        const quint64 x = (offset + quint64(i)) * 0x9E3779B97F4A7C15ull;
        out[i] = char(x >> 56);
    }
}

qint64 largeSize()
{
    // The full 2 GiB runs live in bench_lan_server; this switch repeats them here.
    return qEnvironmentVariableIsSet("QUILLON_LAN_LARGE_TESTS") ? 2LL * 1024 * 1024 * 1024 : 48LL * 1024 * 1024;
}

} // namespace

class TestLanFileOperations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileListOrdersAndDescribesEntries();
    void fileListOfMissingOrFileIsEmpty_data();
    void fileListOfMissingOrFileIsEmpty();
    void formatBytes_data();
    void formatBytes();

    void uploadRejections_data();
    void uploadRejections();
    void uploadPlacesFilesAndRenamesFolders();
    void uploadFailuresPlaceNothing();
    void uploadRefusesUnusableNames_data();
    void uploadRefusesUnusableNames();
    void failedUploadLeavesNoNewFolder_data();
    void failedUploadLeavesNoNewFolder();
    void uploadAbortedLeavesNoTemporary();
    void largeUploadAndDownloadKeepTheirBytes();

    void downloadNamesTheAttachment_data();
    void downloadNamesTheAttachment();
    void downloadErrors();
    void downloadFolderAsZip();
    void emptyFolderDownloadsAsEmptyZip();
    void folderWithLatin1NamesDownloadsWhole();
    void zipAbortedLeavesNoTemporary();
    void folderDownloadsNeedNoTemporarySpace();

    void deleteRemovesEntriesButNeverLinkTargets();
    void createFileAndFolder();
    void saveTextFile();
    void saveNeverWritesOutsideTheShare_data();
    void saveNeverWritesOutsideTheShare();
    void uploadNamesDecodeBrowserEscapes_data();
    void uploadNamesDecodeBrowserEscapes();
    void namesLegalOnDiskAreServedOrUnlisted();
    void crossOriginWritesAreRefused_data();
    void crossOriginWritesAreRefused();
};

void TestLanFileOperations::fileListOrdersAndDescribesEntries()
{
    LanFixture fx;
    fx.write(QStringLiteral("share/list/b/x"), "");
    fx.write(QStringLiteral("share/list/A/x"), "");
    fx.write(QStringLiteral("share/list/older.txt"), QByteArray(1536, 'o'));
    fx.write(QStringLiteral("share/list/newer.txt"), "n");
    fx.write(QStringLiteral("share/list/.hidden"), "h");
    QDir(fx.root + QStringLiteral("/list")).mkdir(QStringLiteral(".hidden-folder"));
    QFile::link(fx.root + QStringLiteral("/list/newer.txt"), fx.root + QStringLiteral("/list/link.txt"));
    QFile::link(fx.root + QStringLiteral("/list/A"), fx.root + QStringLiteral("/list/link-dir"));
    setAge(fx.root + QStringLiteral("/list/older.txt"), 3600);
    setAge(fx.root + QStringLiteral("/list/newer.txt"), 60);

    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/files?dir=list");
    QCOMPARE(response.status, 200);
    QCOMPARE(response.header("content-type"), QByteArray("application/json; charset=utf-8"));
    const auto json = parseJson(response.body);
    QCOMPARE(keysOf(json), QStringList{QStringLiteral("files")});
    const auto &files = json["files"];
    QStringList names;
    for (const auto &entry : files)
        names.append(QString::fromStdString(entry["name"].get<std::string>()));
    QCOMPARE(names, (QStringList{"A", "b", "newer.txt", "older.txt"}));
    QCOMPARE(keysOf(files[0]), (QStringList{"name", "type", "modified"}));
    QCOMPARE(files[0]["type"].get<std::string>(), std::string("folder"));
    QCOMPARE(keysOf(files[3]), (QStringList{"name", "type", "size", "modified", "sizeFormatted"}));
    QCOMPARE(files[3]["size"].get<qint64>(), 1536);
    QCOMPARE(files[3]["sizeFormatted"].get<std::string>(), std::string("1.5 KB"));
    const QString modified = QString::fromStdString(files[3]["modified"].get<std::string>());
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)")).match(modified).hasMatch(),
             qPrintable(modified));

    // The root by default, non-ASCII names as they are (not escaped).
    const RawHttpResponse rootList = client.request("GET", "/files");
    QVERIFY(rootList.body.contains("\"name\":\"照片\""));
    QVERIFY(!rootList.body.contains(".bashrc"));
    QVERIFY(!rootList.body.contains("link-out"));
}

void TestLanFileOperations::fileListOfMissingOrFileIsEmpty_data()
{
    QTest::addColumn<QByteArray>("dir");
    QTest::newRow("missing") << QByteArray("nothing-here");
    QTest::newRow("a file") << QByteArray("docs/a.txt");
}

void TestLanFileOperations::fileListOfMissingOrFileIsEmpty()
{
    QFETCH(QByteArray, dir);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/files?dir=" + dir);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray(R"({"files":[]})"));
}

void TestLanFileOperations::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1.0 GB";
    QTest::newRow("5 TiB") << qint64(5LL << 40) << "5120.0 GB";
}

void TestLanFileOperations::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(quillon::formatBytes(bytes), text);
}

void TestLanFileOperations::uploadRejections_data()
{
    QTest::addColumn<QByteArray>("contentType"); // null: no header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no content type") << QByteArray() << QByteArray("x") << 400
                                     << QByteArray("Invalid content type. Expected multipart/form-data");
    QTest::newRow("json") << QByteArray("application/json") << QByteArray("{}") << 400
                          << QByteArray("Invalid content type. Expected multipart/form-data");
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray("x") << 400
                                 << QByteArray("No boundary found in content type");
    QTest::newRow("only fields") << QByteArray("Multipart/Form-Data; boundary=" + kBoundary)
                                 << RawHttpClient::multipartBody(kBoundary, {}, {{"dir", "x"}}) << 400
                                 << QByteArray("No file found in upload");
}

void TestLanFileOperations::uploadRejections()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    RawHttpClient::Headers headers;
    if (!contentType.isNull())
        headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    const RawHttpResponse response = client.request("POST", "/upload", headers, body);
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, text);
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanFileOperations::uploadPlacesFilesAndRenamesFolders()
{
    LanFixture fx;
    RunningServer server(fx.root);

    // Loose files: no root folder; an existing file is overwritten; empty files are kept.
    RawHttpResponse response
        = upload(server.port(), QByteArray(), {{"one.txt", "1"}, {"PHOTO.JPG", "new jpg"}, {"empty.txt", ""}});
    QCOMPARE(response.status, 200);
    auto json = parseJson(response.body);
    QCOMPARE(keysOf(json), (QStringList{"success", "message", "newRootDir"}));
    QCOMPARE(json.dump(), std::string(R"({"success":true,"message":"File(s) uploaded successfully","newRootDir":null})"));
    QCOMPARE(fx.read(QStringLiteral("one.txt")), QByteArray("1"));
    QCOMPARE(fx.read(QStringLiteral("PHOTO.JPG")), QByteArray("new jpg"));
    QCOMPARE(fx.read(QStringLiteral("empty.txt")), QByteArray(""));

    // A folder that is new keeps its name, into a "dir" that does not exist yet.
    response = upload(server.port(), "up%2Fhere", {{"photos/a.jpg", "a"}, {"photos/sub/b.jpg", "b"}});
    QCOMPARE(parseJson(response.body).dump(),
             std::string(R"({"success":true,"message":"File(s) uploaded successfully","newRootDir":"photos"})"));
    QCOMPARE(fx.read(QStringLiteral("up/here/photos/sub/b.jpg")), QByteArray("b"));

    // Taken names: photos and photos_1 exist, so photos_2; a loose file sharing the prefix follows.
    QDir(fx.root).mkpath(QStringLiteral("up/here/photos_1"));
    response = upload(server.port(), "up/here",
                      {{"photos-list.txt", "list"}, {"photos/a.jpg", "a2"}, {"照片/x.txt", "x"}});
    QCOMPARE(response.status, 200);
    QCOMPARE(QString::fromStdString(parseJson(response.body).dump()),
             QStringLiteral(R"({"success":true,"message":"文件夹已重命名为 photos_2","newRootDir":"photos_2"})"));
    QCOMPARE(fx.read(QStringLiteral("up/here/photos_2/a.jpg")), QByteArray("a2"));
    QCOMPARE(fx.read(QStringLiteral("up/here/photos_2-list.txt")), QByteArray("list"));
    QCOMPARE(fx.read(QStringLiteral("up/here/照片/x.txt")), QByteArray("x"));
    QCOMPARE(fx.read(QStringLiteral("up/here/photos/a.jpg")), QByteArray("a"));
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanFileOperations::uploadFailuresPlaceNothing()
{
    LanFixture fx;
    RunningServer server(fx.root);

    // A body cut short before its closing boundary places nothing.
    QByteArray cut = RawHttpClient::multipartBody(kBoundary, {{"whole.txt", "w"}, {"cut.txt", "half of it"}});
    cut.chop(kBoundary.size() + 8);
    RawHttpClient client(server.port());
    const RawHttpResponse truncated = client.request("POST", "/upload", multipartHeaders(), cut);
    QCOMPARE(truncated.status, 500);
    QCOMPARE(truncated.body, QByteArray("Upload failed: Malformed multipart body"));
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/cut.txt")));
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanFileOperations::uploadRefusesUnusableNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown"); // how the refusal names it
    // An empty name names the folder itself; "." and ".." segments are no folder of the upload.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("climbing") << QByteArray("../x") << QByteArray("../x");
    QTest::newRow("climbing inside") << QByteArray("a/../../x") << QByteArray("a/../../x");
    QTest::newRow("dot folder") << QByteArray("./x") << QByteArray("./x");
    QTest::newRow("folder only") << QByteArray("a/") << QByteArray("a/");
    // Control characters make names that break listings, logs and headers; they are shown escaped.
    QTest::newRow("line breaks, as browsers send them") << QByteArray("two%0D%0Alines.txt")
                                                        << QByteArray("two%0D%0Alines.txt");
    QTest::newRow("tab") << QByteArray("a\tb.txt") << QByteArray("a%09b.txt");
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mred.txt") << QByteArray("%1B[31mred.txt");
    QTest::newRow("delete") << QByteArray("x\x7f.txt") << QByteArray("x%7F.txt");
    QTest::newRow("C1 control in a folder name") << QByteArray("d\xc2\x85/x.txt") << QByteArray("d%C2%85/x.txt");
}

void TestLanFileOperations::uploadRefusesUnusableNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    LanFixture fx;
    RunningServer server(fx.root);
    const QStringList before = QDir(fx.root + QStringLiteral("/docs")).entryList(QDir::AllEntries | QDir::Hidden);
    // With a good file beside it: the whole upload is refused, nothing is placed.
    const RawHttpResponse response = upload(server.port(), "docs", {{"fine.txt", "ok"}, {name, "content"}});
    QCOMPARE(response.status, 400);
    QCOMPARE(response.body, "Invalid file name: \"" + shown + '"');
    QCOMPARE(QDir(fx.root + QStringLiteral("/docs")).entryList(QDir::AllEntries | QDir::Hidden), before);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/x")));
    QVERIFY(fx.outsideUnchanged());
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanFileOperations::failedUploadLeavesNoNewFolder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("a name refused")
        << RawHttpClient::multipartBody(kBoundary, {{"fine.txt", "ok"}, {"../x", "no"}}) << 400;
    QTest::newRow("a control character")
        << RawHttpClient::multipartBody(kBoundary, {{"fine.txt", "ok"}, {"bell\a.txt", "no"}}) << 400;
    QByteArray cut = RawHttpClient::multipartBody(kBoundary, {{"whole.txt", "w"}, {"sub/cut.txt", "half of it"}});
    cut.chop(kBoundary.size() + 8);
    QTest::newRow("a body cut short") << cut << 500;
}

void TestLanFileOperations::failedUploadLeavesNoNewFolder()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response
        = client.request("POST", "/upload?dir=docs%2Fnew%2Fdeeper", multipartHeaders(), body);
    QCOMPARE(response.status, status);
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/docs/a.txt")).isFile()); // what was there stays
    QVERIFY2(!QFileInfo::exists(fx.root + QStringLiteral("/docs/new")),
             qPrintable(QDir(fx.root + QStringLiteral("/docs/new")).entryList(QDir::AllEntries | QDir::Hidden).join(u' ')));
}

void TestLanFileOperations::uploadAbortedLeavesNoTemporary()
{
    LanFixture fx;
    RunningServer server(fx.root);
    const QByteArray head = "--" + kBoundary
                            + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"docs/big.bin\"\r\n\r\n";
    RawHttpClient client(server.port());
    QVERIFY(client.sendPartial("POST", "/upload", multipartHeaders(), 10 * 1024 * 1024,
                               head + QByteArray(512 * 1024, 'z')));
    // The server moved on: it still answers, and nothing was put in place.
    RawHttpClient next(server.port());
    QCOMPARE(next.request("GET", "/files").status, 200);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/docs/big.bin")));
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/big.bin")));
    // The cut request may still be in the server's hands (its temporary not made yet, or not
    // yet removed); once the server has stopped, every request has ended and none is left.
    testing::await(server.service->stop());
    QVERIFY2(fx.leftoverTemporaries().isEmpty(), qPrintable(fx.leftoverTemporaries().join(QLatin1Char(' '))));
}

void TestLanFileOperations::largeUploadAndDownloadKeepTheirBytes()
{
    LanFixture fx;
    RunningServer server(fx.root);
    const qint64 size = largeSize();

    // Upload: the body is generated and hashed as it goes, never held whole.
    const QByteArray head = "--" + kBoundary
                            + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"large.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
    const quint64 total = quint64(head.size()) + quint64(size) + quint64(tail.size());
    QCryptographicHash sent(QCryptographicHash::Sha256);
    quint64 position = 0;
    auto source = [&](char *out, qint64 max) -> qint64 {
        qint64 written = 0;
        while (written < max && position < total) {
            if (position < quint64(head.size())) {
                const qint64 n = std::min<qint64>(max - written, head.size() - qint64(position));
                std::memcpy(out + written, head.constData() + position, size_t(n));
                written += n;
                position += quint64(n);
            } else if (position < quint64(head.size()) + quint64(size)) {
                const quint64 offset = position - quint64(head.size());
                const qint64 n = std::min<qint64>(max - written, size - qint64(offset));
                fillPattern(out + written, n, offset);
                sent.addData(QByteArrayView(out + written, n));
                written += n;
                position += quint64(n);
            } else {
                const quint64 offset = position - quint64(head.size()) - quint64(size);
                const qint64 n = std::min<qint64>(max - written, tail.size() - qint64(offset));
                std::memcpy(out + written, tail.constData() + offset, size_t(n));
                written += n;
                position += quint64(n);
            }
        }
        return written;
    };
    RawHttpClient client(server.port());
    const RawHttpResponse uploaded = client.requestStreamed("POST", "/upload", multipartHeaders(), total, source);
    QCOMPARE(uploaded.status, 200);
    const QByteArray sentHash = sent.result().toHex();
    QCOMPARE(sha256Of(fx.root + QStringLiteral("/large.bin")), sentHash);

    // Download of the same file, hashed as it arrives.
    QCryptographicHash received(QCryptographicHash::Sha256);
    const RawHttpResponse downloaded = client.requestStreamed(
        "GET", "/download?file=large.bin", {}, 0, [](char *, qint64) { return qint64(0); },
        [&](const char *data, size_t n) { received.addData(QByteArrayView(data, qsizetype(n))); });
    QCOMPARE(downloaded.status, 200);
    QCOMPARE(downloaded.header("content-length").toLongLong(), size);
    QCOMPARE(qint64(downloaded.bodyBytes), size);
    QCOMPARE(received.result().toHex(), sentHash);
}

void TestLanFileOperations::downloadNamesTheAttachment_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("disposition");
    QTest::newRow("the whole query value names the file")
        << "sub/report.pdf" << QByteArray("application/pdf")
        << QByteArray(R"(attachment; filename="sub/report.pdf"; filename*=UTF-8''sub%2Freport.pdf)");
    QTest::newRow("a folder is a zip named by its last segment")
        << "照片" << QByteArray("application/zip") << QByteArray(R"(attachment; filename="__.zip"; filename*=UTF-8''%E7%85%A7%E7%89%87.zip)");
    QTest::newRow("spaces and quotes cannot break the header")
        << "my \"q\" (1).txt" << QByteArray("text/plain")
        << QByteArray(R"(attachment; filename="my _q_ (1).txt"; filename*=UTF-8''my%20%22q%22%20(1).txt)");
    QTest::newRow("line breaks cannot inject a header")
        << "evil\r\nSet-Cookie: a=1.txt" << QByteArray("text/plain")
        << QByteArray(R"(attachment; filename="evil__Set-Cookie: a=1.txt"; filename*=UTF-8''evil%0D%0ASet-Cookie%3A%20a%3D1.txt)");
    QTest::newRow("beyond U+FFFF counts twice") << "😀.txt" << QByteArray("text/plain")
                                                << QByteArray(R"(attachment; filename="__.txt"; filename*=UTF-8''%F0%9F%98%80.txt)");
}

void TestLanFileOperations::downloadNamesTheAttachment()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, disposition);
    LanFixture fx;
    if (!QFileInfo::exists(fx.root + QLatin1Char('/') + file))
        fx.write(QStringLiteral("share/") + file, "named");
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response
        = client.request("GET", "/download?file=" + QUrl::toPercentEncoding(file));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.header("content-type"), type);
    QCOMPARE(response.header("content-disposition"), disposition);
    QVERIFY(!response.headers.contains("set-cookie"));
    if (type == "application/zip") // made as it is sent, so its length is not known up front
        QCOMPARE(response.header("transfer-encoding"), QByteArray("chunked"));
    else
        QCOMPARE(response.header("content-length").toLongLong(), qint64(response.body.size()));
}

void TestLanFileOperations::downloadErrors()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    RawHttpResponse response = client.request("GET", "/download");
    QCOMPARE(response.status, 400);
    QCOMPARE(response.body, QByteArray("No file specified"));
    response = client.request("GET", "/download?file=nope.txt");
    QCOMPARE(response.status, 404);
    QCOMPARE(response.body, QByteArray("File or folder not found"));
    QFile::link(fx.root + QStringLiteral("/gone"), fx.root + QStringLiteral("/dangling"));
    response = client.request("GET", "/download?file=dangling");
    QVERIFY(response.status == 403 || response.status == 404);
}

void TestLanFileOperations::downloadFolderAsZip()
{
    LanFixture fx;
    QFile::link(fx.root + QStringLiteral("/docs/a.txt"), fx.root + QStringLiteral("/docs/link-to-a"));
    QDir(fx.root).mkpath(QStringLiteral("docs/empty-inside"));
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/download?file=docs");
    QCOMPARE(response.status, 200);
    QCOMPARE(response.header("content-type"), QByteArray("application/zip"));
    QCOMPARE(response.header("content-disposition"),
             QByteArray(R"(attachment; filename="docs.zip"; filename*=UTF-8''docs.zip)"));
    bool ok = false;
    const QList<ZipEntry> entries = readZip(response.body, &ok);
    QVERIFY(ok);
    QMap<QString, QByteArray> contents;
    for (const ZipEntry &entry : entries) {
        contents.insert(entry.name, entry.content);
        QCOMPARE(entry.mode & 07777, 0644u);
    }
    QCOMPARE(contents.keys(), (QStringList{".hidden-in-docs", "a.txt", "sub/b.txt"}));
    QCOMPARE(contents.value("sub/b.txt"), QByteArray("bravo"));
}

// Names that are not UTF-8 (a Latin-1 file and folder, as an old disk or archive leaves them)
// are opened by the bytes the walk gave and stored as those bytes, without the UTF-8 flag;
// valid names keep the flag. Whether the walk meets such a name before the reply began (a
// 500) or after (a cut archive) depends on the listing order; neither may happen. Python's
// zipfile reads the whole archive back.
void TestLanFileOperations::folderWithLatin1NamesDownloadsWhole()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("needs python3");
    LanFixture fx;
    const QByteArray folder = QFile::encodeName(fx.root) + "/mixed";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    // QTemporaryDir removes by decoded names, which these are not.
    const auto removeNames = qScopeGuard([folder] { std::filesystem::remove_all(folder.toStdString()); });
    const QList<QPair<QByteArray, QByteArray>> files{
        {"caf\xe9.txt", "latin-1 file"},
        {"d\xe9j\xe0/inner.txt", "in a latin-1 folder"},
        {"d\xe9j\xe0/\xfc.bin", "latin-1 in latin-1"},
        {"\xe7\x85\xa7\xe7\x89\x87.txt", "utf-8 name"},
        {"plain.txt", "ascii"},
    };
    for (const auto &[name, content] : files) {
        const QByteArray path = folder + '/' + name;
        if (name.contains('/'))
            QCOMPARE(::mkdir((folder + '/' + name.left(name.indexOf('/'))).constData(), 0755) == 0 || errno == EEXIST, true);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
    }
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/download?file=mixed");
    QCOMPARE(response.status, 200);
    QVERIFY(response.ok);

    QTemporaryDir out;
    const QString zipPath = out.filePath(QStringLiteral("mixed.zip"));
    QFile zipFile(zipPath);
    QVERIFY(zipFile.open(QIODevice::WriteOnly));
    zipFile.write(response.body);
    zipFile.close();
    // Each entry: its name's bytes in hex, whether it carries the UTF-8 flag, its content.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    utf8 = bool(i.flag_bits & 0x800)\n"
        "    raw = i.filename.encode('utf-8' if utf8 else 'cp437')\n"
        "    print(raw.hex(), int(utf8), z.read(i).hex())\n");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script, zipPath});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QMap<QByteArray, QPair<bool, QByteArray>> entries;
    for (const QByteArray &line : process.readAllStandardOutput().trimmed().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        QCOMPARE(parts.size(), 3);
        entries.insert(QByteArray::fromHex(parts[0]), {parts[1] == "1", QByteArray::fromHex(parts[2])});
    }
    QCOMPARE(entries.size(), files.size());
    for (const auto &[name, content] : files) {
        QVERIFY2(entries.contains(name), name.toHex().constData());
        const bool valid = QString::fromUtf8(name).toUtf8() == name;
        QCOMPARE(entries.value(name).first, valid);
        QCOMPARE(entries.value(name).second, content);
    }
}

void TestLanFileOperations::emptyFolderDownloadsAsEmptyZip()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/download?file=empty");
    QCOMPARE(response.status, 200);
    // Only the end-of-central-directory record, with no entries (minizip will not open it).
    QCOMPARE(response.body, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

void TestLanFileOperations::zipAbortedLeavesNoTemporary()
{
    LanFixture fx;
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    {
        QFile big(fx.root + QStringLiteral("/docs/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 24; ++i) {
            fillPattern(chunk.data(), chunk.size(), quint64(i) * quint64(chunk.size()));
            big.write(chunk);
        }
    }
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse partial = client.readPartial("/download?file=docs", 64 * 1024);
    QCOMPARE(partial.status, 200);
    RawHttpClient next(server.port());
    QCOMPARE(next.request("GET", "/files").status, 200);
    QTRY_VERIFY(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

void TestLanFileOperations::folderDownloadsNeedNoTemporarySpace()
{
    // Five clients at once download a folder larger than the system's temporary folder.
    LanFixture fx; // its own folder before the temporary folder changes
    constexpr qint64 kFileBytes = 2 * 1024 * 1024;
    QMap<QString, QByteArray> expected;
    for (const QString &name : {QStringLiteral("one.bin"), QStringLiteral("two.bin"), QStringLiteral("sub/three.bin")}) {
        QByteArray bytes(kFileBytes, Qt::Uninitialized); // random: the archive is no smaller
        QRandomGenerator(quint32(expected.size() + 1))
            .fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / qsizetype(sizeof(quint32)));
        fx.write(QStringLiteral("share/big/") + name, bytes);
        expected.insert(name, bytes);
    }
    constexpr qint64 kTmpfsBytes = 4 * 1024 * 1024;
    QTemporaryDir mountPoint;
    const QByteArray mountPath = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", mountPath.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                QByteArray("size=" + QByteArray::number(kTmpfsBytes) + ",mode=1777").constData())
        != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs as the temporary folder (needs root): ")
                         + QString::fromLocal8Bit(std::strerror(errno))));
    const auto unmount = qScopeGuard([&] { ::umount2(mountPath.constData(), MNT_DETACH); });
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", mountPath);
    const auto restoreTmp = qScopeGuard([&] {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    });
    QCOMPARE(QDir::tempPath(), mountPoint.path());

    RunningServer server(fx.root);
    std::vector<RawHttpResponse> responses(5);
    std::vector<std::thread> clients;
    for (RawHttpResponse &response : responses) {
        clients.emplace_back([&response, port = server.port()] {
            RawHttpClient client(port);
            response = client.request("GET", "/download?file=big");
        });
    }
    for (std::thread &client : clients)
        client.join();
    for (const RawHttpResponse &response : responses) {
        QVERIFY(response.ok);
        QCOMPARE(response.status, 200);
        QVERIFY2(response.body.size() > kTmpfsBytes, "the archive must not fit into the temporary folder");
        bool ok = false;
        const QList<ZipEntry> entries = readZip(response.body, &ok);
        QVERIFY(ok);
        QMap<QString, QByteArray> contents;
        for (const ZipEntry &entry : entries)
            contents.insert(entry.name, entry.content);
        QCOMPARE(contents.keys(), expected.keys());
        QVERIFY(contents == expected);
    }
}

void TestLanFileOperations::deleteRemovesEntriesButNeverLinkTargets()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    auto del = [&](const QByteArray &file) { return client.request("POST", "/delete?file=" + file); };

    RawHttpResponse response = del("link-in");
    QCOMPARE(response.status, 200);
    QCOMPARE(parseJson(response.body).dump(), std::string(R"({"success":true,"message":"Deleted successfully"})"));
    QVERIFY(!QFileInfo(fx.root + QStringLiteral("/link-in")).isSymLink());
    QCOMPARE(fx.read(QStringLiteral("docs/a.txt")), QByteArray("alpha"));

    QCOMPARE(del("link-out").status, 200); // the link lives inside; what it points at is untouched
    QVERIFY(!QFileInfo(fx.root + QStringLiteral("/link-out")).isSymLink());
    QVERIFY(fx.outsideUnchanged());

    QFile::link(fx.base + QStringLiteral("/outside"), fx.root + QStringLiteral("/docs/sub/inner-link"));
    QCOMPARE(del("docs").status, 200);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/docs")));
    QVERIFY(fx.outsideUnchanged());

    // A link whose target has gone is deleted itself.
    QVERIFY(QFile::link(fx.root + QStringLiteral("/gone"), fx.root + QStringLiteral("/dangling")));
    response = del("dangling");
    QCOMPARE(response.status, 200);
    QVERIFY(!QFileInfo(fx.root + QStringLiteral("/dangling")).isSymLink());

    QCOMPARE(del("%E7%85%A7%E7%89%87/%E6%99%AF%E8%89%B2.txt").status, 200);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/照片/景色.txt")));

    response = del("docs");
    QCOMPARE(response.status, 404);
    QCOMPARE(response.body, QByteArray("File or folder not found"));
    response = client.request("POST", "/delete");
    QCOMPARE(response.status, 400);
    QCOMPARE(response.body, QByteArray("No file specified"));
}

void TestLanFileOperations::createFileAndFolder()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    RawHttpResponse response = client.request("POST", "/create_file?file=new/deeper/n+1.txt");
    QCOMPARE(parseJson(response.body).dump(), std::string(R"({"success":true,"message":"File created successfully"})"));
    QCOMPARE(fx.read(QStringLiteral("new/deeper/n 1.txt")), QByteArray(""));
    response = client.request("POST", "/create_file?file=docs/a.txt");
    QCOMPARE(response.status, 409);
    QCOMPARE(response.body, QByteArray("File already exists"));
    QCOMPARE(fx.read(QStringLiteral("docs/a.txt")), QByteArray("alpha"));
    response = client.request("POST", "/create_file?file=docs");
    QCOMPARE(response.status, 500);
    QVERIFY(response.body.startsWith("Create file failed: "));
    QCOMPARE(client.request("POST", "/create_file").body, QByteArray("No file specified"));

    response = client.request("POST", "/create_folder?folder=made/two");
    QCOMPARE(parseJson(response.body).dump(),
             std::string(R"({"success":true,"message":"Folder created successfully"})"));
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/made/two")).isDir());
    response = client.request("POST", "/create_folder?folder=made/two");
    QCOMPARE(response.status, 409);
    QCOMPARE(response.body, QByteArray("Folder already exists"));
    response = client.request("POST", "/create_folder?folder=docs/a.txt");
    QCOMPARE(response.status, 500);
    QVERIFY(response.body.startsWith("Create folder failed: "));
    response = client.request("POST", "/create_folder?file=x");
    QCOMPARE(response.status, 400);
    QCOMPARE(response.body, QByteArray("No folder specified"));
}

void TestLanFileOperations::saveTextFile()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const QByteArray text = QStringLiteral("héllo 照片 😀\n").toUtf8();
    RawHttpResponse response = client.request("POST", "/save?file=docs/a.txt", {}, text);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray(R"({"success":true})"));
    QCOMPARE(fx.read(QStringLiteral("docs/a.txt")), text);
    QCOMPARE(client.request("POST", "/save?file=docs/new.txt", {}, "").body, QByteArray(R"({"success":true})"));
    QCOMPARE(fx.read(QStringLiteral("docs/new.txt")), QByteArray(""));

    response = client.request("POST", "/save", {}, "x");
    QCOMPARE(response.body, QByteArray(R"({"success":false,"error":"No file specified"})"));

    response = client.request("POST", "/save?file=no/such/folder.txt", {}, "x");
    QCOMPARE(response.status, 200);
    auto json = parseJson(response.body);
    QCOMPARE(keysOf(json), (QStringList{"success", "error"}));
    QCOMPARE(json["success"].get<bool>(), false);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/no")));

    for (const QByteArray &bad : {QByteArray("ok \xff bad"), QByteArray("cut \xe7\x85"), QByteArray("\xed\xa0\x80")}) {
        response = client.request("POST", "/save?file=docs/sub/b.txt", {}, bad);
        QCOMPARE(response.status, 200);
        QCOMPARE(parseJson(response.body)["success"].get<bool>(), false);
        QCOMPARE(fx.read(QStringLiteral("docs/sub/b.txt")), QByteArray("bravo"));
    }
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanFileOperations::saveNeverWritesOutsideTheShare_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("share, empty") << QByteArray("/save?file=");
    QTest::newRow("share, dot") << QByteArray("/save?file=.");
    QTest::newRow("share, climbing back") << QByteArray("/save?file=sub/..");
    QTest::newRow("folder") << QByteArray("/save?file=docs");
    QTest::newRow("link to a folder") << QByteArray("/save?file=link-in");
    QTest::newRow("link to the share") << QByteArray("/save?file=self");
}

void TestLanFileOperations::saveNeverWritesOutsideTheShare()
{
    QFETCH(QByteArray, target);
    LanFixture fx;
    QVERIFY(QFile::link(fx.root, fx.root + QStringLiteral("/self")));
    const auto outside = [&] {
        return QDir(fx.base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList before = outside();
    const QByteArray shareBefore = LanFixture::snapshot(fx.root);
    RunningServer server(fx.root);
    RawHttpClient client(server.port());

    const qint64 size = 1024 * 1024;
    qint64 sent = 0;
    QStringList midway;
    const RawHttpResponse response = client.requestStreamed(
        "POST", target, {}, quint64(size),
        [&](char *out, qint64 max) -> qint64 {
            if (sent >= size / 2 && midway.isEmpty()) {
                QTest::qWait(100); // what has arrived has been handled
                midway = outside();
            }
            const qint64 n = std::min<qint64>({max, size - sent, 64 * 1024});
            std::memset(out, 'a', size_t(n));
            sent += n;
            return n;
        });
    QVERIFY(response.ok);
    const auto json = parseJson(response.body);
    QVERIFY2(response.status == 403 || (json.is_object() && json.value("success", true) == false),
             response.body.constData());
    QCOMPARE(midway.isEmpty() ? before : midway, before);
    QCOMPARE(outside(), before);
    QVERIFY(fx.outsideUnchanged());
    QCOMPARE(LanFixture::snapshot(fx.root), shareBefore);
}

void TestLanFileOperations::uploadNamesDecodeBrowserEscapes_data()
{
    QTest::addColumn<QByteArray>("sent");  // the file name as a browser writes it in the part
    QTest::addColumn<QString>("stored");
    QTest::newRow("double quotes") << QByteArray("quote %22double%22.bin") << QStringLiteral("quote \"double\".bin");
    QTest::newRow("other escapes stay as typed") << QByteArray("100%25 %41.txt") << QStringLiteral("100%25 %41.txt");
    QTest::newRow("in a folder") << QByteArray("say %22hi%22/a.txt") << QStringLiteral("say \"hi\"/a.txt");
}

void TestLanFileOperations::uploadNamesDecodeBrowserEscapes()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, stored);
    LanFixture fx;
    RunningServer server(fx.root);
    const QByteArray content = "bytes of " + sent;
    const RawHttpResponse response = upload(server.port(), "docs", {{sent, content}});
    QCOMPARE(response.status, 200);
    QCOMPARE(fx.read(QStringLiteral("docs/") + stored), content);
    RawHttpClient client(server.port());
    const QByteArray file = QUrl::toPercentEncoding(QStringLiteral("docs/") + stored);
    QCOMPARE(client.request("GET", "/download?file=" + file).body, content);
}

void TestLanFileOperations::namesLegalOnDiskAreServedOrUnlisted()
{
    LanFixture fx;
    fx.write(QStringLiteral("share/back\\slash.txt"), "backslash");
    const QByteArray latin1 = QFile::encodeName(fx.root) + "/caf\xe9.txt";
    {
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
        ::close(fd);
    }
    const auto removeLatin1 = qScopeGuard([&] { ::unlink(latin1.constData()); }); // beyond QTemporaryDir
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const auto listed = parseJson(client.request("GET", "/files").body);
    QStringList names;
    for (const auto &entry : listed["files"])
        names.append(QString::fromStdString(entry["name"].get<std::string>()));
    QVERIFY(names.contains(QStringLiteral("docs")));

    // Every name listed can be downloaded and deleted under the name the listing gives.
    for (const QString &name : names) {
        if (name == QLatin1String("docs") || QFileInfo(fx.root + QLatin1Char('/') + name).isDir()
            || QFileInfo(fx.root + QLatin1Char('/') + name).isSymLink())
            continue;
        const QByteArray file = QUrl::toPercentEncoding(name);
        QVERIFY2(client.request("GET", "/download?file=" + file).status == 200, qPrintable(name));
    }
    QVERIFY(names.contains(QStringLiteral("back\\slash.txt")));
    QCOMPARE(client.request("GET", "/download?file=back%5Cslash.txt").body, QByteArray("backslash"));
    QCOMPARE(client.request("POST", "/delete?file=back%5Cslash.txt").status, 200);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/back\\slash.txt")));
    QVERIFY(!names.contains(QStringLiteral("caf\uFFFD.txt"))); // not valid UTF-8: not offered
}

void TestLanFileOperations::crossOriginWritesAreRefused_data()
{
    QTest::addColumn<QByteArray>("origin"); // "@": this server's own origin
    QTest::addColumn<int>("status");
    QTest::newRow("another site") << QByteArray("http://evil.example") << 403;
    QTest::newRow("same host, other port") << QByteArray("http://127.0.0.1:1") << 403;
    QTest::newRow("opaque origin") << QByteArray("null") << 403;
    QTest::newRow("own page") << QByteArray("@") << 200;
}

void TestLanFileOperations::crossOriginWritesAreRefused()
{
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    LanFixture fx;
    RunningServer server(fx.root);
    if (origin == "@")
        origin = "http://127.0.0.1:" + QByteArray::number(server.port());
    RawHttpClient client(server.port());
    const RawHttpClient::Headers headers{qMakePair(QByteArray("Origin"), origin)};
    QCOMPARE(client.request("POST", "/delete?file=docs/a.txt", headers).status, status);
    QCOMPARE(client.request("POST", "/save?file=docs/sub/b.txt", headers, "x").status, status);
    QCOMPARE(QFileInfo::exists(fx.root + QStringLiteral("/docs/a.txt")), status != 200);
    // Reading stays open to any page: the server is meant to be browsed.
    QCOMPARE(client.request("GET", "/files", headers).status, 200);
}

QTEST_GUILESS_MAIN(TestLanFileOperations)
#include "tst_lan_file_operations.moc"
