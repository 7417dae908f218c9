// The shredder engine on real files in a private folder: passes and their patterns, chunks
// and progress steps, the waits, the walk of a folder (links, a FIFO, hidden files), failed
// files in the report, and a run whose shredder goes away.
#include "notes/shredder/file_shredder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSemaphore>
#include <QThread>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ShredPattern)

namespace {

// The real file system, counting what the engine does and failing the opens of chosen paths.
class RecordingFileSystem : public ShredFileSystem {
public:
    class CountingFile : public ShredFile {
    public:
        CountingFile(std::unique_ptr<ShredFile> inner, RecordingFileSystem *fs)
            : m_inner(std::move(inner))
            , m_fs(fs)
        {
        }
        bool write(const char *data, qint64 size) override
        {
            std::lock_guard lock(m_fs->mutex);
            m_fs->written += size;
            return m_inner->write(data, size);
        }
        bool dataSync() override
        {
            {
                std::lock_guard lock(m_fs->mutex);
                ++m_fs->syncs;
            }
            return m_inner->dataSync();
        }
        bool close() override { return m_inner->close(); }

    private:
        std::unique_ptr<ShredFile> m_inner;
        RecordingFileSystem *m_fs;
    };

    // The permission checks of an ordinary user, which the superuser these tests may run as
    // would not meet: a file without owner write permission cannot be opened for writing, an
    // entry of a folder without it cannot be removed, a folder without read permission
    // cannot be listed.
    static bool hasMode(const QString &path, mode_t bit)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & bit);
    }
    static QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

    std::unique_ptr<ShredFile> openForOverwrite(const QString &path) override
    {
        {
            std::lock_guard lock(mutex);
            opened.insert(path);
            if (failOpen.contains(path) || (asUser && !hasMode(path, S_IWUSR))) {
                return nullptr;
            }
        }
        auto file = ShredFileSystem::openForOverwrite(path);
        return file ? std::make_unique<CountingFile>(std::move(file), this) : nullptr;
    }
    bool makeWritable(const QString &path) override
    {
        return !failMakeWritable.contains(path) && ShredFileSystem::makeWritable(path);
    }
    bool list(const QString &folder, QStringList *entries) override
    {
        return !failList.contains(folder) && !(asUser && !hasMode(folder, S_IRUSR))
            && ShredFileSystem::list(folder, entries);
    }
    bool removeFile(const QString &path) override
    {
        return !(asUser && !hasMode(folderOf(path), S_IWUSR)) && ShredFileSystem::removeFile(path);
    }
    bool removeEmptyFolder(const QString &path) override
    {
        return !failRemoveFolder.contains(path) && !(asUser && !hasMode(folderOf(path), S_IWUSR))
            && ShredFileSystem::removeEmptyFolder(path);
    }

    std::mutex mutex;
    bool asUser = false;
    QSet<QString> failOpen;
    QSet<QString> failMakeWritable;
    QSet<QString> failList;
    QSet<QString> failRemoveFolder;
    QSet<QString> opened;
    qint64 written = 0;
    int syncs = 0;
};

// Records every pause; `onPause` runs on the worker thread at each one.
struct Sleeper {
    std::mutex mutex;
    QList<int> pauses;
    std::function<void(std::chrono::milliseconds)> onPause;

    std::function<void(std::chrono::milliseconds)> function()
    {
        return [this](std::chrono::milliseconds ms) {
            {
                std::lock_guard lock(mutex);
                pauses.append(int(ms.count()));
            }
            if (onPause) {
                onPause(ms);
            }
        };
    }
    int count(int ms)
    {
        std::lock_guard lock(mutex);
        return int(pauses.count(ms));
    }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

ShredPattern classify(const QByteArray &data)
{
    for (const auto &[byte, pattern] : {std::pair{char(0x00), ShredPattern::Zeros}, std::pair{char(0xFF), ShredPattern::Ones},
                                        std::pair{char(0x55), ShredPattern::Fives}, std::pair{char(0xAA), ShredPattern::As}}) {
        if (!data.isEmpty() && data.count(byte) == data.size()) {
            return pattern;
        }
    }
    return ShredPattern::Random;
}

int distinctBytes(const QByteArray &data)
{
    std::set<unsigned char> values(data.cbegin(), data.cend());
    return int(values.size());
}

} // namespace

class TestFileShredder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void emptyFileIsDeletedWithoutPasses();
    void chunksAndSteps_data();
    void chunksAndSteps();
    void patternsOfTheLevels_data();
    void patternsOfTheLevels();
    void fillPassesAreFreshRandomData();
    void overwritesInPlaceWithOneSyncPerPass();
    void progressMovesPerFile();
    void progressInsideASingleFile();
    void folderWalkSkipsLinksAndSpecialFiles();
    void failedFilesAreReported();
    void folderKeepsWhatWasNotShredded();
    void readOnlyFilesOfTheUser();
    void failureOutsideAFileEndsTheRun();
    void goneShredderLetsTheFileInHandFinish();
    void quitFinishesTheFileInHandAndJoins();

private:
    ShredReport run(const QStringList &paths, const QString &level, int passes);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordingFileSystem> m_fs;
    std::unique_ptr<Sleeper> m_sleeper;
    QList<ShredStatus> m_statuses;
    QList<double> m_progress;
    int m_count = -1;
};

void TestFileShredder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_fs = std::make_shared<RecordingFileSystem>();
    m_sleeper = std::make_unique<Sleeper>();
    m_statuses.clear();
    m_progress.clear();
    m_count = -1;
}

void TestFileShredder::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(FileShredder::activeRuns(), 0, 30000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_dir.reset();
}

ShredReport TestFileShredder::run(const QStringList &paths, const QString &level, int passes)
{
    FileShredder shredder;
    connect(&shredder, &FileShredder::statusChanged, this, [this](const ShredStatus &s) { m_statuses.append(s); });
    connect(&shredder, &FileShredder::progressChanged, this, [this](double p) { m_progress.append(p); });
    connect(&shredder, &FileShredder::counted, this, [this](int c) { m_count = c; });
    QSignalSpy finished(&shredder, &FileShredder::finished);
    shredder.start({paths, {level, passes}, m_fs, m_sleeper->function()});
    [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000); }();
    return finished.isEmpty() ? ShredReport{} : finished.first().first().value<ShredReport>();
}

void TestFileShredder::emptyFileIsDeletedWithoutPasses()
{
    const QString path = m_dir->filePath(QStringLiteral("empty"));
    writeFile(path, {});
    const ShredReport report = run({path}, QStringLiteral("medium"), 3);
    QVERIFY(!QFile::exists(path));
    QVERIFY(report.failures.isEmpty());
    QCOMPARE(report.count, 1);
    QVERIFY(m_fs->opened.isEmpty());
    QVERIFY(m_sleeper->pauses.isEmpty());
    for (const ShredStatus &s : std::as_const(m_statuses)) {
        QVERIFY(s.kind != ShredStatus::Kind::Deleting && s.kind != ShredStatus::Kind::Overwriting);
    }
    QCOMPARE(m_progress, QList<double>{1.0});
}

void TestFileShredder::chunksAndSteps_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("passes");
    QTest::addColumn<qint64>("writtenPerPass");
    QTest::addColumn<int>("stepsPerPass");

    QTest::newRow("1 byte, low") << qint64(1) << "low" << 1 << qint64(1024) << 1;
    QTest::newRow("1025 bytes") << qint64(1025) << "medium" << 3 << qint64(2048) << 2;
    QTest::newRow("100 chunks") << qint64(100 * 1024) << "low" << 1 << qint64(100 * 1024) << 100;
    QTest::newRow("101 chunks") << qint64(101 * 1024) << "medium" << 3 << qint64(101 * 1024) << 10;
    QTest::newRow("1000 chunks, one byte short") << qint64(1000 * 1024 - 1) << "low" << 1 << qint64(1000 * 1024) << 10;
}

void TestFileShredder::chunksAndSteps()
{
    QFETCH(qint64, length);
    QFETCH(QString, level);
    QFETCH(int, passes);
    QFETCH(qint64, writtenPerPass);
    QFETCH(int, stepsPerPass);

    const QString path = m_dir->filePath(QStringLiteral("data.bin"));
    writeFile(path, QByteArray(length, 'x'));
    QList<qint64> sizesBeforeDeleting;
    m_sleeper->onPause = [&](std::chrono::milliseconds ms) {
        if (ms == 200ms) {
            sizesBeforeDeleting.append(QFileInfo(path).size());
        }
    };
    const ShredReport report = run({path}, level, passes);
    QVERIFY(report.failures.isEmpty());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(m_fs->written, writtenPerPass * passes);
    QCOMPARE(m_sleeper->count(10), stepsPerPass * passes);
    QCOMPARE(m_sleeper->count(100), passes > 1 ? passes : 0);
    QCOMPARE(m_sleeper->count(200), 1);
    QCOMPARE(sizesBeforeDeleting, QList<qint64>{writtenPerPass});
}

void TestFileShredder::patternsOfTheLevels_data()
{
    using P = ShredPattern;
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("passes");
    QTest::addColumn<QList<ShredPattern>>("expected");

    QTest::newRow("low") << "low" << 1 << QList<P>{P::Random};
    QTest::newRow("high") << "high" << 7 << QList<P>(7, P::Random);
    QTest::newRow("dod") << "dod" << 7
                         << QList<P>{P::Zeros, P::Ones, P::Random, P::Zeros, P::Ones, P::Random, P::Zeros};
    QList<P> gutmann;
    for (int i = 0; i < 7; ++i) {
        gutmann << P::Zeros << P::Ones << P::Fives << P::As << P::Random;
    }
    QTest::newRow("gutmann") << "gutmann" << 35 << gutmann;
}

void TestFileShredder::patternsOfTheLevels()
{
    QFETCH(QString, level);
    QFETCH(int, passes);
    QFETCH(QList<ShredPattern>, expected);

    const QString path = m_dir->filePath(QStringLiteral("secret.txt"));
    const qint64 oldLength = 5000;
    writeFile(path, QByteArray(oldLength, 'S'));
    // Each pass is read back at the pause that follows it: the one before deleting for the
    // last (or only) pass, the 100 ms pause after each pass otherwise.
    QList<ShredPattern> seen;
    bool shrank = false;
    m_sleeper->onPause = [&](std::chrono::milliseconds ms) {
        const QByteArray data = readAll(path);
        shrank = shrank || data.size() < oldLength;
        if (ms == 100ms || (ms == 200ms && passes == 1)) {
            seen.append(classify(data));
        }
    };
    const ShredReport report = run({path}, level, passes);
    QVERIFY(report.failures.isEmpty());
    QCOMPARE(seen, expected);
    QVERIFY(!shrank);
    QVERIFY(!QFile::exists(path));
    for (int p = 0; p < passes; ++p) {
        QCOMPARE(shredPatternFor(level, p), expected.at(p));
    }
}

void TestFileShredder::fillPassesAreFreshRandomData()
{
    const QString path = m_dir->filePath(QStringLiteral("fill"));
    writeFile(path, QByteArray(8 * 1024, '\0'));
    QList<QByteArray> passes;
    m_sleeper->onPause = [&](std::chrono::milliseconds ms) {
        if (ms == 100ms) {
            passes.append(readAll(path));
        }
    };
    run({path}, QStringLiteral("medium"), 3);
    QCOMPARE(passes.size(), 3);
    for (const QByteArray &pass : std::as_const(passes)) {
        QCOMPARE(pass.size(), 8 * 1024);
        QVERIFY2(distinctBytes(pass) > 200, qPrintable(QString::number(distinctBytes(pass))));
        // Not one kilobyte repeated.
        QVERIFY(pass.left(1024) != pass.mid(1024, 1024));
    }
    QVERIFY(passes.at(0) != passes.at(1));
    QVERIFY(passes.at(1) != passes.at(2));
}

void TestFileShredder::overwritesInPlaceWithOneSyncPerPass()
{
    const QString path = m_dir->filePath(QStringLiteral("in-place"));
    const qint64 oldLength = 1000 * 1024 - 5;
    writeFile(path, QByteArray(oldLength, 'k'));
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // A hard link sees the same blocks: the overwrite must land there, not in a new file.
    const QString twin = m_dir->filePath(QStringLiteral("twin"));
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(twin).constData()), 0);

    bool shrank = false;
    QSet<ino_t> inodes;
    m_sleeper->onPause = [&](std::chrono::milliseconds) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            shrank = shrank || st.st_size < oldLength;
            inodes.insert(st.st_ino);
        }
    };
    const ShredReport report = run({path}, QStringLiteral("medium"), 3);
    QVERIFY(report.failures.isEmpty());
    QVERIFY(!shrank);
    QCOMPARE(inodes, QSet<ino_t>{before.st_ino});
    QCOMPARE(m_fs->syncs, 3);
    const QByteArray left = readAll(twin);
    QCOMPARE(left.size(), 1000 * 1024);
    QVERIFY(!left.contains(QByteArray(64, 'k')));
}

void TestFileShredder::progressMovesPerFile()
{
    const QString a = m_dir->filePath(QStringLiteral("a"));
    const QString b = m_dir->filePath(QStringLiteral("b"));
    writeFile(a, QByteArray(3000, 'a'));
    writeFile(b, QByteArray(3000, 'b'));
    const ShredReport report = run({a, b, m_dir->filePath(QStringLiteral("gone"))}, QStringLiteral("low"), 1);
    QCOMPARE(report.count, 2);
    QCOMPARE(m_count, 2);
    QCOMPARE(m_progress, (QList<double>{0.5, 1.0}));
    QList<ShredStatus::Kind> kinds;
    for (const ShredStatus &s : std::as_const(m_statuses)) {
        kinds.append(s.kind);
    }
    using K = ShredStatus::Kind;
    QCOMPARE(kinds, (QList<K>{K::ProcessingFile, K::Overwriting, K::Deleting, K::Progress, K::ProcessingFile,
                              K::Overwriting, K::Deleting, K::Progress}));
    QCOMPARE(m_statuses.at(0).fileName, QStringLiteral("a"));
    QCOMPARE(m_statuses.at(1).current, 1);
    QCOMPARE(m_statuses.at(1).total, 1);
    QCOMPARE(m_statuses.at(7).current, 2);
    QCOMPARE(m_statuses.at(7).total, 2);
}

void TestFileShredder::progressInsideASingleFile()
{
    const QString path = m_dir->filePath(QStringLiteral("one"));
    writeFile(path, QByteArray(2 * 1024, 'o'));
    run({path}, QStringLiteral("medium"), 3);
    // Two chunks, three passes: (p × 2 + g) ÷ 6 at each chunk, then 1 when done.
    QCOMPARE(m_progress, (QList<double>{0.0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0}));
}

void TestFileShredder::folderWalkSkipsLinksAndSpecialFiles()
{
    const QString folder = m_dir->filePath(QStringLiteral("picked"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/dir")));
    writeFile(folder + QStringLiteral("/.hidden"), "dot");
    for (const char *name : {"/sub/one", "/sub/two", "/sub/three"}) {
        writeFile(folder + QLatin1String(name), "content of a file");
    }
    const QString fifo = folder + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString target = outside + QStringLiteral("/target.txt");
    const QString inner = outside + QStringLiteral("/dir/inner.txt");
    writeFile(target, "keep me");
    writeFile(inner, "keep me too");
    QVERIFY(QFile::link(target, folder + QStringLiteral("/file-link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), folder + QStringLiteral("/folder-link")));

    const ShredReport report = run({folder}, QStringLiteral("low"), 1);
    QCOMPARE(report.count, 4);
    QCOMPARE(report.done, 4);
    QVERIFY(report.failures.isEmpty());
    QVERIFY(report.fatalError.isEmpty());
    QCOMPARE(m_fs->opened.size(), 4);
    QVERIFY(!m_fs->opened.contains(fifo));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(readAll(target), QByteArray("keep me"));
    QCOMPARE(readAll(inner), QByteArray("keep me too"));
    for (const ShredStatus &s : std::as_const(m_statuses)) {
        QVERIFY(s.kind != ShredStatus::Kind::ProcessingFile);
    }
}

void TestFileShredder::failedFilesAreReported()
{
    const QString locked = m_dir->filePath(QStringLiteral("locked"));
    const QString fine = m_dir->filePath(QStringLiteral("fine"));
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    const QString inside = folder + QStringLiteral("/stuck");
    QVERIFY(QDir().mkpath(folder));
    writeFile(locked, "locked");
    writeFile(fine, "fine");
    writeFile(inside, "stuck");
    m_fs->failOpen = {locked, inside};

    const ShredReport report = run({locked, fine, folder}, QStringLiteral("medium"), 3);
    QCOMPARE(report.done, 3);
    QCOMPARE(report.failures.size(), 2);
    QCOMPARE(report.failures.at(0).path, locked);
    QCOMPARE(report.failures.at(0).kind, ShredFailure::Kind::NotOverwritten);
    QCOMPARE(readAll(locked), QByteArray("locked"));
    QVERIFY(!QFile::exists(fine));
    // A file of a picked folder that could not be overwritten stays, and its folder with it.
    QCOMPARE(report.failures.at(1).path, inside);
    QCOMPARE(report.failures.at(1).kind, ShredFailure::Kind::NotOverwritten);
    QCOMPARE(readAll(inside), QByteArray("stuck"));

    // A picked FIFO is counted and named, never opened (a path gone since it was picked is
    // passed over).
    const QString fifo = m_dir->filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const ShredReport special = run({fifo, m_dir->filePath(QStringLiteral("gone"))}, QStringLiteral("low"), 1);
    QCOMPARE(special.count, 1);
    QCOMPARE(special.done, 1);
    QCOMPARE(special.failures.size(), 1);
    QCOMPARE(special.failures.at(0).path, fifo);
    QCOMPARE(special.failures.at(0).kind, ShredFailure::Kind::NotOverwritten);
    QVERIFY(!m_fs->opened.contains(fifo));
    QVERIFY(QFileInfo(fifo).exists());
}

void TestFileShredder::failureOutsideAFileEndsTheRun()
{
    // A picked folder that cannot be listed stops the run before anything is touched.
    const QString unlisted = m_dir->filePath(QStringLiteral("unlisted"));
    const QString later = m_dir->filePath(QStringLiteral("later"));
    QVERIFY(QDir().mkpath(unlisted));
    writeFile(unlisted + QStringLiteral("/f"), "f");
    writeFile(later, "later");
    m_fs->failList = {unlisted};
    const ShredReport report = run({later, unlisted}, QStringLiteral("low"), 1);
    QCOMPARE(report.fatalError, unlisted);
    QCOMPARE(readAll(later), QByteArray("later"));
    QCOMPARE(readAll(unlisted + QStringLiteral("/f")), QByteArray("f"));
    QVERIFY(m_fs->opened.isEmpty());
}

void TestFileShredder::folderKeepsWhatWasNotShredded()
{
    // picked/               the folder picked
    //   done                shredded and deleted
    //   unwritten           cannot be opened: stays, as it was
    //   link -> outside     removed as a link
    //   locked/ (no write)  its file is overwritten but cannot be removed
    //   hidden/ (no read)   cannot be listed: stays with its file as it was
    //   empty/sub/          removed
    //   stuck/              empty, but cannot be removed
    const QString picked = m_dir->filePath(QStringLiteral("picked"));
    const QString done = picked + QStringLiteral("/done");
    const QString unwritten = picked + QStringLiteral("/unwritten");
    const QString locked = picked + QStringLiteral("/locked");
    const QString lockedFile = locked + QStringLiteral("/file");
    const QString hidden = picked + QStringLiteral("/hidden");
    const QString stuck = picked + QStringLiteral("/stuck");
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    for (const QString &folder : {locked, hidden, picked + QStringLiteral("/empty/sub"), stuck}) {
        QVERIFY(QDir().mkpath(folder));
    }
    writeFile(done, QByteArray(3000, 'D'));
    writeFile(unwritten, QByteArray(3000, 'U'));
    writeFile(lockedFile, QByteArray(3000, 'L'));
    writeFile(hidden + QStringLiteral("/file"), QByteArray(3000, 'H'));
    writeFile(outside, "outside");
    QVERIFY(QFile::link(outside, picked + QStringLiteral("/link")));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    QCOMPARE(::chmod(QFile::encodeName(hidden).constData(), 0311), 0);
    m_fs->asUser = true;
    m_fs->failOpen = {unwritten};
    m_fs->failRemoveFolder = {stuck};

    const ShredReport report = run({picked}, QStringLiteral("low"), 1);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    ::chmod(QFile::encodeName(hidden).constData(), 0755);

    QVERIFY(report.fatalError.isEmpty());
    QCOMPARE(report.count, 3);
    QCOMPARE(report.done, 3);
    QMap<QString, ShredFailure::Kind> lines;
    for (const ShredFailure &failure : std::as_const(report.failures)) {
        QVERIFY2(!lines.contains(failure.path), qPrintable(failure.path));
        lines.insert(failure.path, failure.kind);
    }
    using K = ShredFailure::Kind;
    const QMap<QString, K> expected{{unwritten, K::NotOverwritten},
                                    {lockedFile, K::NotDeleted},
                                    {hidden, K::NotListed},
                                    {stuck, K::LeftInPlace}};
    QCOMPARE(lines, expected);
    // What the disk shows matches the lines.
    QVERIFY(!QFileInfo::exists(done));
    QCOMPARE(readAll(unwritten), QByteArray(3000, 'U'));
    const QByteArray overwritten = readAll(lockedFile);
    QCOMPARE(overwritten.size(), 1024 * 3);
    QVERIFY(!overwritten.contains(QByteArray(64, 'L')));
    QCOMPARE(readAll(hidden + QStringLiteral("/file")), QByteArray(3000, 'H'));
    QVERIFY(QFileInfo(stuck).isDir());
    QVERIFY(!QFileInfo::exists(picked + QStringLiteral("/empty")));
    QVERIFY(!QFileInfo(picked + QStringLiteral("/link")).isSymLink());
    QCOMPARE(readAll(outside), QByteArray("outside"));
}

void TestFileShredder::readOnlyFilesOfTheUser()
{
    // A 0444 file of the user's own is made writable, overwritten and deleted; one that
    // still cannot be opened stays as it was, with its folder.
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString mine = folder + QStringLiteral("/mine");
    const QString refused = folder + QStringLiteral("/refused");
    writeFile(mine, QByteArray(2048, 'M'));
    writeFile(refused, QByteArray(2048, 'R'));
    QVERIFY(QFile::setPermissions(mine, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(refused, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    m_fs->asUser = true;
    m_fs->failMakeWritable = {refused};
    QByteArray written;
    m_sleeper->onPause = [&](std::chrono::milliseconds ms) {
        if (ms == 200ms && written.isEmpty()) {
            written = readAll(mine);
        }
    };

    const ShredReport report = run({folder}, QStringLiteral("medium"), 3);
    QCOMPARE(report.failures.size(), 1);
    QCOMPARE(report.failures.at(0).path, refused);
    QCOMPARE(report.failures.at(0).kind, ShredFailure::Kind::NotOverwritten);
    QVERIFY(!QFileInfo::exists(mine));
    QCOMPARE(written.size(), 2048);
    QVERIFY(!written.contains(QByteArray(64, 'M')));
    QCOMPARE(readAll(refused), QByteArray(2048, 'R'));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestFileShredder::goneShredderLetsTheFileInHandFinish()
{
    const QString first = m_dir->filePath(QStringLiteral("first"));
    const QString second = m_dir->filePath(QStringLiteral("second"));
    writeFile(first, QByteArray(4096, '1'));
    writeFile(second, QByteArray(4096, '2'));
    QSemaphore paused;
    QSemaphore resume;
    m_sleeper->onPause = [&](std::chrono::milliseconds) {
        if (!paused.available() && m_sleeper->pauses.size() == 1) {
            paused.release();
            resume.acquire();
        }
    };
    {
        FileShredder shredder;
        shredder.start({{first, second}, {QStringLiteral("medium"), 3}, m_fs, m_sleeper->function()});
        QTRY_COMPARE_WITH_TIMEOUT(paused.available(), 1, 30000);
    }
    resume.release();
    QTRY_COMPARE_WITH_TIMEOUT(FileShredder::activeRuns(), 0, 30000);
    QVERIFY(!QFile::exists(first));
    QCOMPARE(readAll(second), QByteArray(4096, '2'));
    QVERIFY(!m_fs->opened.contains(second));
}

void TestFileShredder::quitFinishesTheFileInHandAndJoins()
{
    const QString first = m_dir->filePath(QStringLiteral("first"));
    const QString second = m_dir->filePath(QStringLiteral("second"));
    writeFile(first, QByteArray(64 * 1024, '1'));
    writeFile(second, QByteArray(4096, '2'));
    QSemaphore paused;
    QSemaphore resume;
    m_sleeper->onPause = [&](std::chrono::milliseconds) {
        if (m_sleeper->count(10) == 1 && !paused.available()) {
            paused.release();
            resume.acquire();
        }
        // The rest of the file takes a while, so a quit that does not wait ends first.
        QThread::msleep(2);
    };
    FileShredder shredder;
    QSignalSpy finishing(&shredder, &FileShredder::finishingAtQuit);
    shredder.start({{first, second}, {QStringLiteral("medium"), 3}, m_fs, m_sleeper->function()});
    QVERIFY(paused.tryAcquire(1, 30000));
    resume.release();
    // What QCoreApplication::exec() does on its way out.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(FileShredder::busyWorkers(), 0);
    QCOMPARE(FileShredder::activeRuns(), 0);
    QCOMPARE(finishing.size(), 1);
    // The file in hand was finished and deleted; the next was not touched.
    QVERIFY(!QFile::exists(first));
    QCOMPARE(readAll(second), QByteArray(4096, '2'));
    QVERIFY(!m_fs->opened.contains(second));
}

QTEST_GUILESS_MAIN(TestFileShredder)
#include "tst_file_shredder.moc"
