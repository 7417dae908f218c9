#include "core/notebook/database_service.h"

#include "core/platform/common_util.h"
#include "core/platform/sqlite_module.h"
#include "core/settings/app_setting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace quillon {

namespace {

const QString kNotInitialized = QStringLiteral("Database path not initialized");
const QString kNoDatabase = QStringLiteral("No database selected");
const QString kNoteNotFound = QStringLiteral("Note not found");
const QString kTxtTableMissing = QStringLiteral("文本文件夹表不存在");
const QString kTxtFolderNotFound = QStringLiteral("找不到指定的文件夹");
const QString kTxtFolderNameTaken = QStringLiteral("文件夹名称已存在");

const QString kNoteColumns =
    QStringLiteral("id, title, is_folder, parent_id, content, tags, created_at, updated_at");

// The order texts callers pass, mapped to fixed SQL; nothing else reaches ORDER BY.
struct NoteOrder {
    QString text;
    QString sql;
};
const NoteOrder kNoteOrders[] = {
    {QStringLiteral("updated_at DESC"), QStringLiteral("updated_at DESC")},
    {QStringLiteral("updated_at ASC"), QStringLiteral("updated_at ASC")},
    {QStringLiteral("title ASC"), QStringLiteral("title ASC")},
    {QStringLiteral("title DESC"), QStringLiteral("title DESC")},
};

// Columns declared NOT NULL take an empty text where a caller passes a null QString.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

QVariant optional(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QString escapeLike(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

// The SQLite module, loaded when it is first needed; DatabaseError when it cannot be.
const SqliteModule &sql()
{
    QString error;
    const SqliteModule *module = sqliteModule(&error);
    if (!module)
        throw DatabaseError(error);
    return *module;
}

// Turns the date columns of many rows into date-times with the time zone looked up once.
// Converting each text to local time on its own would ask the C library, which re-reads the
// system's zone file on every conversion. Only the form this service writes
// ("yyyy-MM-ddTHH:mm:ss" with optional ".zzz") on a day without a zone transition takes the
// quick path; any other text (microseconds, a zone suffix, blanks) and any day with a
// transition goes through the general parser, so every value is the one it always was.
class DateColumnReader {
public:
    DateColumnReader()
        : m_zone(QTimeZone::systemTimeZone())
    {
        // The quick path is only taken when this zone and the C library agree on the present
        // offset; a zone Qt cannot name (or a TZ rule it reads otherwise) keeps the general path.
        const QDateTime now = QDateTime::currentDateTime();
        m_usable = m_zone.isValid() && m_zone.offsetFromUtc(now) == now.offsetFromUtc();
        m_fixedOffset = m_usable && !m_zone.hasTransitions();
        if (m_fixedOffset)
            m_offset = m_zone.offsetFromUtc(now);
    }

    // A QDateTime for the quick path, else the column as it came (Note parses it).
    QVariant read(const QVariant &column)
    {
        if (!m_usable || column.metaType().id() != QMetaType::QString)
            return column;
        const QString text = column.toString();
        QDate date;
        int msecOfDay = 0;
        if (!parse(text, date, msecOfDay))
            return column;
        const std::optional<int> offset = plainDayOffset(date);
        if (!offset)
            return column;
        const qint64 utc = (date.toJulianDay() - kEpochJulianDay) * kMSecsPerDay + msecOfDay - qint64(*offset) * 1000;
        return QDateTime::fromMSecsSinceEpoch(utc, m_zone);
    }

private:
    static constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01
    static constexpr qint64 kMSecsPerDay = 86400000;

    static int digits(const QChar *p, int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = p[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    }

    static bool parse(const QString &text, QDate &date, int &msecOfDay)
    {
        const qsizetype size = text.size();
        if (size != 19 && size != 23)
            return false;
        const QChar *p = text.constData();
        if (p[4] != u'-' || p[7] != u'-' || p[10] != u'T' || p[13] != u':' || p[16] != u':')
            return false;
        const int year = digits(p, 4);
        const int month = digits(p + 5, 2);
        const int day = digits(p + 8, 2);
        const int hour = digits(p + 11, 2);
        const int minute = digits(p + 14, 2);
        const int second = digits(p + 17, 2);
        int msec = 0;
        if (size == 23) {
            if (p[19] != u'.')
                return false;
            msec = digits(p + 20, 3);
        }
        if (year < 0 || month < 0 || day < 0 || msec < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59
            || second < 0 || second > 59)
            return false;
        date = QDate(year, month, day);
        msecOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
        return date.isValid();
    }

    // The zone's offset on a day without a transition; nothing on a day with one.
    std::optional<int> plainDayOffset(const QDate &date)
    {
        if (m_fixedOffset)
            return m_offset;
        const qint64 day = date.toJulianDay();
        const auto it = m_days.constFind(day);
        if (it != m_days.constEnd())
            return it.value();
        // A day that starts and ends on the same offset with no transition between holds none.
        const QDateTime start(date, QTime(0, 0), m_zone);
        const QDateTime end(date, QTime(23, 59, 59, 999), m_zone);
        std::optional<int> offset;
        if (start.isValid() && end.isValid() && start.offsetFromUtc() == end.offsetFromUtc()) {
            const QTimeZone::OffsetData next = m_zone.nextTransition(start.addMSecs(-1));
            if (!next.atUtc.isValid() || next.atUtc > end)
                offset = start.offsetFromUtc();
        }
        m_days.insert(day, offset);
        return offset;
    }

    QTimeZone m_zone;
    bool m_usable = false;
    bool m_fixedOffset = false;
    int m_offset = 0;
    QHash<qint64, std::optional<int>> m_days;
};

// BEGIN on construction, ROLLBACK unless commit() ran.
class Transaction {
public:
    explicit Transaction(std::function<void(const QString &)> exec, bool exclusive = false)
        : m_exec(std::move(exec))
    {
        m_exec(exclusive ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Transaction()
    {
        if (m_done)
            return;
        try {
            m_exec(QStringLiteral("ROLLBACK"));
        } catch (const DatabaseError &e) {
            qWarning().noquote() << "Notebook database rollback failed:" << e.message();
        }
    }
    void commit()
    {
        m_exec(QStringLiteral("COMMIT"));
        m_done = true;
    }

private:
    std::function<void(const QString &)> m_exec;
    bool m_done = false;
};

// The file's device and inode, or nothing when it cannot be read.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(quint64(st.st_dev), quint64(st.st_ino));
}

} // namespace

DatabaseService &DatabaseService::instance()
{
    // Never destroyed: the SQL driver must not be torn down during static destruction. The
    // files are closed, and the thread stopped, when the application quits instead.
    static DatabaseService *service = [] {
        auto *s = new DatabaseService;
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [s] { s->closeAll(); });
        return s;
    }();
    return *service;
}

DatabaseService::DatabaseService() = default;

DatabaseService::~DatabaseService()
{
    closeAll();
}

QObject *DatabaseService::worker() const
{
    QMutexLocker lock(&m_threadMutex);
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("notebook-db"));
        m_worker = new QObject;
        m_worker->moveToThread(m_thread);
        m_thread->start();
    }
    return m_worker;
}

template<typename Fn>
auto DatabaseService::onThread(Fn &&fn) const
{
    using Result = std::invoke_result_t<Fn &>;
    bool onDatabaseThread = false;
    {
        QMutexLocker lock(&m_threadMutex);
        onDatabaseThread = m_thread && QThread::currentThread() == m_thread;
    }
    if (onDatabaseThread)
        return fn();
    QObject *target = worker();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            target,
            [&] {
                try {
                    fn();
                } catch (...) {
                    failure = std::current_exception();
                }
                shrinkWhenIdle();
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            target,
            [&] {
                try {
                    result.emplace(fn());
                } catch (...) {
                    failure = std::current_exception();
                }
                shrinkWhenIdle();
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

void DatabaseService::shrinkWhenIdle() const
{
    // Each connection's page cache fills up to SQLite's limit as a notebook grows, and would
    // stay full while the app idles for hours: it is given back once the work has stopped
    // (the pages are read again from the system's cache when needed).
    if (m_files.isEmpty()) {
        if (m_idleShrink)
            m_idleShrink->stop();
        return;
    }
    if (!m_idleShrink) {
        m_idleShrink = new QTimer(m_worker);
        m_idleShrink->setSingleShot(true);
        m_idleShrink->setInterval(2000);
        QObject::connect(m_idleShrink, &QTimer::timeout, m_worker, [this] {
            for (const OpenFile &file : m_files) {
                QString message;
                if (!sql().run(file.connection, QStringLiteral("PRAGMA shrink_memory"), {}, true, &message))
                    qWarning().noquote() << "Notebook database: cannot give back its cache:" << message;
            }
        });
    }
    m_idleShrink->start();
}

void DatabaseService::stopThread()
{
    QThread *thread = nullptr;
    QObject *target = nullptr;
    {
        QMutexLocker lock(&m_threadMutex);
        thread = std::exchange(m_thread, nullptr);
        target = std::exchange(m_worker, nullptr);
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete target;
    delete thread;
}

void DatabaseService::closeAll()
{
    {
        QMutexLocker lock(&m_threadMutex);
        if (!m_thread)
            return;
    }
    // Queued behind every operation handed over before it, so they all finish first.
    closeCurrentDatabase();
    onThread([this] {
        delete m_idleShrink; // on its own thread
        m_idleShrink = nullptr;
    });
    stopThread();
}

void DatabaseService::closeFile(const QString &path)
{
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return;
    if (it->connection == m_connection) {
        m_connection.clear();
        m_currentId.clear();
    }
    sql().close(it->connection);
    m_files.erase(it);
}

void DatabaseService::closeFiles()
{
    m_connection.clear();
    m_currentId.clear();
    const QStringList paths = m_files.keys();
    for (const QString &path : paths)
        closeFile(path);
}

void DatabaseService::setBaseDirectory(const QString &dir)
{
    return onThread([&]() -> void {
        m_baseDir = dir;
    });
}

void DatabaseService::setClock(std::function<QDateTime()> now)
{
    return onThread([&]() -> void {
        m_clock = std::move(now);
    });
}

QVariant DatabaseService::scalarForTesting(const QString &statement)
{
    return onThread([&]() -> QVariant {
        requireCurrent();
        const std::unique_ptr<SqlCursor> query = run(statement);
        return query->next() ? query->value(0) : QVariant();
    });
}

QString DatabaseService::now() const
{
    return toDatabaseDateText(m_clock ? m_clock() : QDateTime::currentDateTime());
}

QString DatabaseService::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QStringList DatabaseService::noteOrders()
{
    QStringList list;
    for (const NoteOrder &order : kNoteOrders)
        list.append(order.text);
    return list;
}

bool DatabaseService::isValidNotebookName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(u'\0'));
}

// ---- notebooks and the current database ----

void DatabaseService::initialize()
{
    return onThread([&]() -> void {
        if (!sql().driverAvailable())
            throw DatabaseError(QStringLiteral("The SQLite driver of Qt Sql (QSQLITE) is not installed"));
        QString base = m_baseDir;
        if (base.isEmpty()) {
            try {
                base = CommonUtil::getMydataDirectory();
            } catch (const std::exception &e) {
                throw DatabaseError(QString::fromUtf8(e.what()));
            }
        }
        m_folder = QDir(base).absoluteFilePath(QStringLiteral("quillon/conversations"));
        // Files of another notebook folder (the tests' folders, one after another) are closed.
        const QStringList paths = m_files.keys();
        for (const QString &path : paths) {
            if (QFileInfo(path).absolutePath() != m_folder)
                closeFile(path);
        }
        loadNotebooks();
    });
}

void DatabaseService::loadNotebooks()
{
    initializeLocal();
}

void DatabaseService::initializeLocal()
{
    // No database is current afterwards; the files stay open for the next operation.
    m_connection.clear();
    m_currentId.clear();
    const QString folder = requireFolder();
    // Chats, documents and snippets are the user's alone: the folders made here are 0700.
    const QStringList privateFolders{QFileInfo(folder).absolutePath(), folder};
    QStringList created;
    for (const QString &path : privateFolders) {
        if (!QFileInfo::exists(path))
            created.append(path);
    }
    if (!QDir().mkpath(folder))
        throw DatabaseError(QStringLiteral("Cannot create the notebook folder %1").arg(folder));
    for (const QString &path : std::as_const(created)) {
        if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            throw DatabaseError(QStringLiteral("Cannot make the notebook folder %1 private").arg(path));
    }

    const auto notebookFiles = [&folder] {
        QStringList paths;
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
        for (const QFileInfo &info : entries) {
            const QString name = info.fileName();
            if (name.endsWith(kFileExtension)
                && isValidNotebookName(name.chopped(kFileExtension.size())))
                paths.append(info.absoluteFilePath());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    };

    if (notebookFiles().isEmpty())
        initFirstDatabase();

    m_notebooks.clear();
    for (const QString &path : notebookFiles()) {
        const QString name = QFileInfo(path).fileName().chopped(kFileExtension.size());
        m_notebooks.append(Notebook::local(name));
    }
}

void DatabaseService::initFirstDatabase()
{
    try {
        createNotebook(Notebook::local(QStringLiteral("Default")));
        AppSetting::setUserStringConfig(QStringLiteral("last_notebook_id"), QStringLiteral("Default"));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Creating the first notebook failed:" << e.what();
    }
}

QList<Notebook> DatabaseService::getNotebooks() const
{
    return onThread([&]() -> QList<Notebook> {
        requireFolder();
        return m_notebooks;
    });
}

QString DatabaseService::createNotebook(const Notebook &notebook)
{
    return onThread([&]() -> QString {
        createLocalNotebook(notebook.name);
        return notebook.name;
    });
}

Notebook DatabaseService::createLocalNotebook(const QString &name)
{
    return onThread([&]() -> Notebook {
        requireFolder();
        switchDatabase(name);
        const QString time = now();
        run(QStringLiteral("INSERT INTO titleitems (id, title, content, tags, is_folder, parent_id, "
                           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {newId(), QStringLiteral("Default"), QStringLiteral(""), QStringLiteral(""), 0,
             QStringLiteral("0"), time, time});

        const Notebook notebook = Notebook::local(name);
        const auto it = std::find_if(m_notebooks.begin(), m_notebooks.end(),
                                     [&](const Notebook &n) { return n.id == notebook.id; });
        if (it != m_notebooks.end())
            *it = notebook;
        else
            m_notebooks.append(notebook);
        return notebook;
    });
}

void DatabaseService::selectNotebook(const Notebook &notebook)
{
    return onThread([&]() -> void {
        if (notebook.id.isEmpty())
            return;
        switchDatabase(notebook.name);
    });
}

void DatabaseService::initializeNotebookDb(const QString &notebookId)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
    });
}

QString DatabaseService::currentNotebookId() const
{
    return onThread([&]() -> QString {
        return m_connection.isEmpty() ? QString() : m_currentId;
    });
}

void DatabaseService::closeCurrentDatabase()
{
    return onThread([&]() -> void { closeFiles(); });
}

QString DatabaseService::notebookFolder() const
{
    return onThread([this] { return m_folder; });
}

QString DatabaseService::requireFolder() const
{
    if (m_folder.isEmpty())
        throw DatabaseError(kNotInitialized);
    return m_folder;
}

QString DatabaseService::notebookPath(const QString &name) const
{
    const QString folder = requireFolder();
    if (!isValidNotebookName(name))
        throw DatabaseError(
            QStringLiteral("Invalid notebook name \"%1\": a name must not be empty, start with \".\" "
                           "or contain \"/\", \"\\\" or NUL")
                .arg(QString(name).replace(QChar(u'\0'), QStringLiteral("\\0"))));
    const QString path = QDir(folder).absoluteFilePath(name + kFileExtension);
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        throw DatabaseError(QStringLiteral("Invalid notebook name \"%1\"").arg(name));
    return path;
}

void DatabaseService::switchDatabase(const QString &notebookId)
{
    if (!m_connection.isEmpty() && m_currentId == notebookId && isOpen())
        return;
    const QString path = notebookPath(notebookId); // refuse a bad name before changing anything
    m_connection.clear();
    m_currentId.clear();
    // A file opened before is used again while it is still the same file; one that was
    // removed or replaced meanwhile is opened anew.
    const auto it = m_files.constFind(path);
    if (it != m_files.constEnd()) {
        const auto identity = fileIdentity(path);
        if (identity && identity->first == it->device && identity->second == it->inode
            && sql().isOpen(it->connection)) {
            m_connection = it->connection;
            m_currentId = notebookId;
            return;
        }
        closeFile(path);
    }
    openDatabase(notebookId);
}

void DatabaseService::openDatabase(const QString &notebookId)
{
    const QString path = notebookPath(notebookId);
    // A new notebook file is made 0600 before SQLite opens it; its log files take that mode.
    if (!QFileInfo::exists(path)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw DatabaseError(QStringLiteral("Cannot create the notebook file %1: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
    }
    const QString connection = QStringLiteral("quillon-notebook-") + newId();
    {
        QString message;
        if (!sql().open(connection, path, &message))
            throw DatabaseError(message);
    }
    m_connection = connection;
    m_currentId = notebookId;

    try {
        const auto identity = fileIdentity(path);
        if (!identity)
            throw DatabaseError(QStringLiteral("Cannot read the notebook file %1: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        int version = 0;
        {
            QString message;
            const std::unique_ptr<SqlCursor> query =
                sql().run(m_connection, QStringLiteral("PRAGMA user_version"), {}, false, &message);
            if (!query || !query->next()) {
                throw DatabaseError(QStringLiteral("\"%1\" is not a notebook database: %2")
                                        .arg(QFileInfo(path).fileName(), query ? query->errorMessage() : message));
            }
            version = query->value(0).toInt();
        }
        // Write-ahead log with normal syncing: a commit appends to the log without waiting for
        // the disk, and the log is synced at each checkpoint. Every commit survives a crash of
        // the application; a power cut or kernel crash can lose the commits since the last
        // checkpoint (at most the last moments of work), never the file's consistency.
        // Filesystems without shared memory keep the rollback journal; that only costs speed.
        // The sync level is set first: switching a new file to the log is then not synced either.
        pragma(QStringLiteral("PRAGMA synchronous = NORMAL"));
        pragma(QStringLiteral("PRAGMA journal_mode = WAL"));
        // A file stamped by a newer version keeps its stamp: lowering it would make that
        // version repeat its own upgrade steps on a schema that already has them.
        if (version < kSchemaVersion) {
            Transaction tx([this](const QString &sql) { run(sql); }, true);
            if (version == 0)
                initializeDatabase();
            else
                upgradeDatabase(version);
            run(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
            tx.commit();
        }
        m_files.insert(path, OpenFile{connection, identity->first, identity->second});
    } catch (...) {
        m_connection.clear();
        m_currentId.clear();
        sql().close(connection);
        throw;
    }
}

void DatabaseService::initializeDatabase()
{
    const QString time = now();
    run(QStringLiteral("CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL)"));
    run(QStringLiteral("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)"),
        {kSchemaVersion, time, time});
    run(QStringLiteral("CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                       "is_folder INTEGER DEFAULT 0, parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, "
                       "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                       "FOREIGN KEY (parent_id) REFERENCES titleitems (id) ON DELETE CASCADE)"));
    run(QStringLiteral("CREATE INDEX idx_titleitems_id ON titleitems (id)"));
    run(QStringLiteral("CREATE INDEX idx_titleitems_parent_id ON titleitems (parent_id)"));
    run(QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, "
                       "messages TEXT NOT NULL, model_id TEXT NOT NULL, created_at TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL, "
                       "FOREIGN KEY (titleitem_id) REFERENCES titleitems (id) ON DELETE CASCADE)"));
    run(QStringLiteral("CREATE INDEX idx_conversations_titleitem_id ON conversations (titleitem_id)"));
    run(QStringLiteral("CREATE TABLE txtfolder (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                       "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    run(QStringLiteral("CREATE INDEX idx_txtfolder_name ON txtfolder (name)"));
    run(QStringLiteral("CREATE TABLE txtitems (id TEXT PRIMARY KEY, folder_id TEXT NOT NULL, content TEXT, "
                       "position INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                       "FOREIGN KEY (folder_id) REFERENCES txtfolder (id) ON DELETE CASCADE)"));
    run(QStringLiteral("CREATE INDEX idx_txtitems_folder_id ON txtitems (folder_id)"));
    run(QStringLiteral("CREATE INDEX idx_txtitems_position ON txtitems (position)"));
    run(QStringLiteral("INSERT INTO txtfolder (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
        {newId(), QStringLiteral("Default"), time, time});
    createMarkdownTable();
}

void DatabaseService::upgradeDatabase(int fromVersion)
{
    // Tables added since version 1 (markdowns, txtfolder, txtitems) are created when first
    // used, so older files need no change here.
    Q_UNUSED(fromVersion);
}

void DatabaseService::createMarkdownTable()
{
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS markdowns (id TEXT PRIMARY KEY, content TEXT NOT NULL, "
                       "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
}

void DatabaseService::createTextTables()
{
    Transaction tx([this](const QString &sql) { run(sql); });
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS txtfolder (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                       "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS txtitems (id TEXT PRIMARY KEY, folder_id TEXT NOT NULL, "
                       "content TEXT, position INTEGER NOT NULL, created_at TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL, "
                       "FOREIGN KEY (folder_id) REFERENCES txtfolder (id) ON DELETE CASCADE)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_txtitems_folder_id ON txtitems (folder_id)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_txtitems_position ON txtitems (position)"));
    tx.commit();
}

void DatabaseService::requireCurrent() const
{
    if (m_connection.isEmpty() || !isOpen())
        throw DatabaseError(kNoDatabase);
}

// ---- statement helpers ----

bool DatabaseService::isOpen() const
{
    return sql().isOpen(m_connection);
}

std::unique_ptr<SqlCursor> DatabaseService::run(const QString &statement, const QVariantList &values) const
{
    if (m_connection.isEmpty())
        throw DatabaseError(kNoDatabase);
    QString message;
    std::unique_ptr<SqlCursor> query = sql().run(m_connection, statement, values, true, &message);
    if (!query)
        throw DatabaseError(message);
    return query;
}

QList<QVariantMap> DatabaseService::rows(const QString &sql, const QVariantList &values) const
{
    const std::unique_ptr<SqlCursor> query = run(sql, values);
    QList<QVariantMap> result;
    while (query->next())
        result.append(query->row());
    return result;
}

std::optional<QVariantMap> DatabaseService::firstRow(const QString &sql, const QVariantList &values) const
{
    const std::unique_ptr<SqlCursor> query = run(sql, values);
    if (!query->next())
        return std::nullopt;
    return query->row();
}

void DatabaseService::pragma(const QString &sql) const
{
    const std::unique_ptr<SqlCursor> query = run(sql);
    while (query->next()) {
    }
}

bool DatabaseService::tableExists(const QString &table) const
{
    return firstRow(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
        .has_value();
}

// ---- notes and conversations ----

void DatabaseService::forEachNote(const QString &where, const QVariantList &values, const QString &order,
                                  const std::function<void(Note &&)> &take,
                                  const std::function<bool(const QVariant &id)> &wanted) const
{
    const std::unique_ptr<SqlCursor> query = run(QStringLiteral("SELECT %1 FROM titleitems WHERE %2 ORDER BY %3")
                              .arg(kNoteColumns, where, order),
                          values);
    DateColumnReader dates;
    // Columns in the order of kNoteColumns.
    while (query->next()) {
        const QVariant id = query->value(0);
        if (wanted && !wanted(id))
            continue;
        take(Note::fromColumns(id, query->value(1), query->value(4), query->value(5), query->value(3), query->value(2),
                               dates.read(query->value(6)), dates.read(query->value(7))));
    }
}

QList<Note> DatabaseService::queryNotes(const QString &where, const QVariantList &values,
                                        const QString &order) const
{
    QList<Note> notes;
    forEachNote(where, values, order, [&notes](Note &&note) { notes.append(std::move(note)); });
    return notes;
}

QList<Note> DatabaseService::getNotes(const QString &notebookId, const QString &parentId, const QString &orderBy)
{
    return onThread([&]() -> QList<Note> {
        const auto order = std::find_if(std::begin(kNoteOrders), std::end(kNoteOrders),
                                        [&](const NoteOrder &o) { return o.text == orderBy; });
        if (order == std::end(kNoteOrders))
            throw DatabaseError(QStringLiteral("Unsupported note order \"%1\"; use one of: %2")
                                    .arg(orderBy, noteOrders().join(QStringLiteral(", "))));
        switchDatabase(notebookId);
        return queryNotes(QStringLiteral("parent_id = ?"), {parentId}, order->sql);
    });
}

Note DatabaseService::getNote(const QString &notebookId, const QString &noteId)
{
    return onThread([&]() -> Note {
        switchDatabase(notebookId);
        const QList<Note> notes = queryNotes(QStringLiteral("id = ?"), {noteId}, QStringLiteral("rowid LIMIT 1"));
        if (notes.isEmpty())
            throw DatabaseError(kNoteNotFound);
        return notes.first();
    });
}

std::optional<QString> DatabaseService::getNoteContent(const QString &notebookId, const QString &noteId)
{
    return onThread([&]() -> std::optional<QString> {
        switchDatabase(notebookId);
        const auto row = firstRow(QStringLiteral("SELECT content FROM titleitems WHERE id = ?"), {noteId});
        if (!row || row->value(QStringLiteral("content")).isNull())
            return std::nullopt;
        return row->value(QStringLiteral("content")).toString();
    });
}

QString DatabaseService::insertNoteRow(const Note &note)
{
    if (!note.createdAt.isValid() || !note.updatedAt.isValid())
        throw DatabaseError(QStringLiteral("A note needs its creation and update times"));
    const QString id = newId();
    run(QStringLiteral("INSERT INTO titleitems (id, title, content, tags, parent_id, is_folder, created_at, "
                       "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, text(note.title), optional(note.content), optional(note.tags), text(note.parentId), note.isFolder,
         toDatabaseDateText(note.createdAt), toDatabaseDateText(note.updatedAt)});
    return id;
}

QString DatabaseService::insertNote(const QString &notebookId, const Note &note)
{
    return onThread([&]() -> QString {
        switchDatabase(notebookId);
        return insertNoteRow(note);
    });
}

QString DatabaseService::insertNoteWithConversation(const QString &notebookId, const Note &note,
                                                    const QString &modelId, const QString &messages)
{
    return onThread([&]() -> QString {
        switchDatabase(notebookId);
        Transaction tx([this](const QString &sql) { run(sql); });
        const QString id = insertNoteRow(note);
        const QString time = now();
        run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
            {newId(), id, text(messages), text(modelId), time, time});
        tx.commit();
        return id;
    });
}

void DatabaseService::updateNoteTitle(const QString &notebookId, const QString &noteId, const QString &title)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
        run(QStringLiteral("UPDATE titleitems SET title = ?, updated_at = ? WHERE id = ?"), {text(title), now(), noteId});
    });
}

void DatabaseService::updateNoteTags(const QString &notebookId, const QString &noteId, const QString &tags)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
        run(QStringLiteral("UPDATE titleitems SET tags = ? WHERE id = ?"), {text(tags), noteId});
    });
}

bool DatabaseService::isSameOrBelow(const QString &ancestorId, const QString &noteId) const
{
    // Walk up from noteId; the visited set ends the walk on a damaged tree with a cycle.
    QSet<QString> seen;
    QString current = noteId;
    while (!current.isEmpty() && current != QStringLiteral("0") && !seen.contains(current)) {
        if (current == ancestorId)
            return true;
        seen.insert(current);
        const auto row = firstRow(QStringLiteral("SELECT parent_id FROM titleitems WHERE id = ?"), {current});
        if (!row)
            break;
        const QVariant parent = row->value(QStringLiteral("parent_id"));
        current = parent.isNull() ? QStringLiteral("0") : parent.toString();
    }
    return false;
}

void DatabaseService::moveNoteToParent(const QString &notebookId, const QString &noteId, const QString &parentId)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
        // A folder moved below itself would form a loop that no longer hangs from the top of the
        // tree: it and everything in it would vanish from view.
        if (isSameOrBelow(noteId, parentId))
            throw DatabaseError(QStringLiteral("Cannot move a folder into itself or one of its subfolders"));
        run(QStringLiteral("UPDATE titleitems SET parent_id = ? WHERE id = ?"), {parentId, noteId});
    });
}

void DatabaseService::deleteNote(const QString &notebookId, const QString &noteId)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
        Transaction tx([this](const QString &sql) { run(sql); });
        QStringList ids{noteId};
        QSet<QString> seen{noteId};
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const std::unique_ptr<SqlCursor> children = run(QStringLiteral("SELECT id FROM titleitems WHERE parent_id = ?"), {ids.at(i)});
            while (children->next()) {
                const QString child = children->value(0).toString();
                if (!seen.contains(child)) {
                    seen.insert(child);
                    ids.append(child);
                }
            }
        }
        for (const QString &id : std::as_const(ids))
            run(QStringLiteral("DELETE FROM conversations WHERE titleitem_id = ?"), {id});
        for (const QString &id : std::as_const(ids))
            run(QStringLiteral("DELETE FROM titleitems WHERE id = ?"), {id});
        tx.commit();
    });
}

void DatabaseService::copyConversations(const QString &fromNoteId, const QString &toNoteId, bool firstOnly)
{
    const QList<QVariantMap> conversations =
        rows(QStringLiteral("SELECT messages, model_id FROM conversations WHERE titleitem_id = ?%1")
                 .arg(firstOnly ? QStringLiteral(" LIMIT 1") : QString()),
             {fromNoteId});
    const QString time = now();
    for (const QVariantMap &c : conversations) {
        run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
            {newId(), toNoteId, c.value(QStringLiteral("messages")), c.value(QStringLiteral("model_id")), time,
             time});
    }
}

QString DatabaseService::duplicateNote(const QString &notebookId, const QString &noteId, const QString &parentId)
{
    return onThread([&]() -> QString {
        switchDatabase(notebookId);
        Transaction tx([this](const QString &sql) { run(sql); });
        const auto row = firstRow(QStringLiteral("SELECT title, is_folder, content, tags FROM titleitems WHERE id = ?"),
                                  {noteId});
        if (!row)
            throw DatabaseError(kNoteNotFound);
        const QString id = newId();
        const QString time = now();
        run(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, row->value(QStringLiteral("title")).toString() + QStringLiteral(" (Copy)"),
             row->value(QStringLiteral("is_folder")), parentId, row->value(QStringLiteral("content")),
             row->value(QStringLiteral("tags")), time, time});
        copyConversations(noteId, id, false);
        tx.commit();
        return id;
    });
}

QString DatabaseService::copyTree(const Note &note, const QString &parentId, QSet<QString> &copiedFolders)
{
    std::optional<QString> stored;
    if (note.id) {
        const auto row = firstRow(QStringLiteral("SELECT content FROM titleitems WHERE id = ?"), {*note.id});
        if (row && !row->value(QStringLiteral("content")).isNull())
            stored = row->value(QStringLiteral("content")).toString();
    }
    const QString newNoteId = insertNoteRow(note.copyWith(stored, newId(), parentId));
    if (!note.id)
        return newNoteId;
    copyConversations(*note.id, newNoteId, true);
    if (note.isFolder != 0 && !copiedFolders.contains(*note.id)) {
        copiedFolders.insert(*note.id);
        const QList<Note> children = queryNotes(QStringLiteral("parent_id = ?"), {*note.id},
                                                QStringLiteral("updated_at DESC"));
        for (const Note &child : children)
            copyTree(child, newNoteId, copiedFolders);
    }
    return newNoteId;
}

QString DatabaseService::copyNoteToParent(const QString &notebookId, const Note &note, const QString &parentId)
{
    return onThread([&]() -> QString {
        switchDatabase(notebookId);
        // Copying into its own subtree would keep finding the new rows among the children it
        // copies.
        if (note.id && isSameOrBelow(*note.id, parentId))
            throw DatabaseError(QStringLiteral("Cannot copy a folder into itself or one of its subfolders"));
        Transaction tx([this](const QString &sql) { run(sql); });
        QSet<QString> copiedFolders;
        const QString id = copyTree(note, parentId, copiedFolders);
        tx.commit();
        return id;
    });
}

QList<Note> DatabaseService::searchNotes(const QString &notebookId, const QString &text)
{
    return onThread([&]() -> QList<Note> {
        switchDatabase(notebookId);
        // The text is matched literally: "%", "_" and "\" in it are escaped.
        const QString pattern = QStringLiteral("%") + escapeLike(text) + QStringLiteral("%");

        // Rows of the title/content query, then the chats whose conversation matches; a note that
        // both find keeps its first place. All rows come from this notebook, so the id alone tells
        // duplicates apart. The instant is computed once per note for the sort below: comparing
        // local date-times converts both sides on every comparison.
        QList<std::pair<qint64, Note>> found;
        // A NULL id counts as the empty one, as it always has.
        QSet<QString> seen;
        const auto firstTime = [&](const QVariant &id) {
            const qsizetype before = seen.size();
            seen.insert(id.isNull() ? QStringLiteral("") : id.toString());
            return seen.size() != before;
        };
        const auto take = [&](Note &&note) {
            const qint64 instant = note.updatedAt.toMSecsSinceEpoch();
            found.append({instant, std::move(note)});
        };
        const QString byTitleOrContent =
            QStringLiteral("title LIKE ? ESCAPE '\\' OR (content LIKE ? ESCAPE '\\' AND is_folder = 0)");
        forEachNote(byTitleOrContent, {pattern, pattern}, QStringLiteral("updated_at DESC"), take, firstTime);
        // The rows the first query found are left out here already ("IS NOT 1" also keeps the
        // rows for which it is NULL); the id check still drops rows without an id seen before.
        forEachNote(QStringLiteral("id IN (SELECT titleitem_id FROM conversations WHERE messages LIKE ? "
                                   "ESCAPE '\\') AND is_folder = 0 AND (%1) IS NOT 1")
                        .arg(byTitleOrContent),
                    {pattern, pattern, pattern}, QStringLiteral("updated_at DESC"), take, firstTime);

        const auto newerFirst = [](const auto &a, const auto &b) { return a.first > b.first; };
        // Each query's rows arrive newest first already; the merged list only needs a sort when
        // the two runs overlap in time (or a text order differs from the instants').
        if (!std::is_sorted(found.begin(), found.end(), newerFirst))
            std::stable_sort(found.begin(), found.end(), newerFirst);
        QList<Note> result;
        result.reserve(found.size());
        for (auto &entry : found)
            result.append(std::move(entry.second));
        return result;
    });
}

std::optional<QVariantMap> DatabaseService::getConversation(const QString &notebookId, const QString &noteId)
{
    return onThread([&]() -> std::optional<QVariantMap> {
        switchDatabase(notebookId);
        return firstRow(QStringLiteral("SELECT id, titleitem_id, messages, model_id, created_at, updated_at "
                                       "FROM conversations WHERE titleitem_id = ? LIMIT 1"),
                        {noteId});
    });
}

void DatabaseService::saveConversation(const QString &notebookId, const QString &noteId, const QString &modelId,
                                       const QString &messages)
{
    return onThread([&]() -> void {
        switchDatabase(notebookId);
        Transaction tx([this](const QString &sql) { run(sql); });
        const auto existing = getConversation(notebookId, noteId);
        const QString time = now();
        if (!existing) {
            run(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
                               "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                {newId(), noteId, text(messages), text(modelId), time, time});
        } else {
            run(QStringLiteral("UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE id = ?"),
                {text(messages), text(modelId), time, existing->value(QStringLiteral("id"))});
        }
        tx.commit();
    });
}

QCoro::Task<bool> DatabaseService::saveConversationInBackground(QString notebookId, QString noteId, QString modelId,
                                                                QString messages)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<bool> saving = promise->future();
    QMetaObject::invokeMethod(
        worker(),
        [this, promise, notebookId = std::move(notebookId), noteId = std::move(noteId), modelId = std::move(modelId),
         messages = std::move(messages)] {
            try {
                bool exists = true;
                try {
                    getNote(notebookId, noteId);
                } catch (const DatabaseError &e) {
                    if (e.message() != kNoteNotFound)
                        throw;
                    exists = false;
                }
                if (exists)
                    saveConversation(notebookId, noteId, modelId, messages);
                promise->addResult(exists);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            shrinkWhenIdle();
        },
        Qt::QueuedConnection);
    const bool saved = co_await saving;
    co_return saved;
}

// ---- Markdown documents ----

QList<QVariantMap> DatabaseService::getMarkdowns()
{
    return onThread([&]() -> QList<QVariantMap> {
        requireCurrent();
        if (!tableExists(QStringLiteral("markdowns"))) {
            createMarkdownTable();
            return {};
        }
        return rows(QStringLiteral("SELECT id, content, created_at, updated_at FROM markdowns ORDER BY updated_at DESC"));
    });
}

std::optional<QVariantMap> DatabaseService::getMarkdown(const QString &id)
{
    return onThread([&]() -> std::optional<QVariantMap> {
        requireCurrent();
        return firstRow(QStringLiteral("SELECT id, content, created_at, updated_at FROM markdowns WHERE id = ?"), {id});
    });
}

QVariantMap DatabaseService::createMarkdown(const QString &content)
{
    return onThread([&]() -> QVariantMap {
        requireCurrent();
        createMarkdownTable();
        const QString id = newId();
        const QString time = now();
        run(QStringLiteral("INSERT INTO markdowns (id, content, created_at, updated_at) VALUES (?, ?, ?, ?)"),
            {id, text(content), time, time});
        return {{QStringLiteral("id"), id},
                {QStringLiteral("content"), text(content)},
                {QStringLiteral("created_at"), time},
                {QStringLiteral("updated_at"), time}};
    });
}

void DatabaseService::updateMarkdown(const QString &id, const QString &content)
{
    return onThread([&]() -> void {
        requireCurrent();
        run(QStringLiteral("UPDATE markdowns SET content = ?, updated_at = ? WHERE id = ?"), {text(content), now(), id});
    });
}

void DatabaseService::deleteMarkdown(const QString &id)
{
    return onThread([&]() -> void {
        requireCurrent();
        run(QStringLiteral("DELETE FROM markdowns WHERE id = ?"), {id});
    });
}

// ---- text storage ----

QList<QVariantMap> DatabaseService::getTxtFolders()
{
    return onThread([&]() -> QList<QVariantMap> {
        requireCurrent();
        if (!tableExists(QStringLiteral("txtfolder"))) {
            createTextTables();
            return {};
        }
        return rows(QStringLiteral("SELECT id, name, created_at, updated_at FROM txtfolder ORDER BY name ASC"));
    });
}

QVariantMap DatabaseService::createTxtFolder(const QString &name)
{
    return onThread([&]() -> QVariantMap {
        requireCurrent();
        const QString id = newId();
        const QString time = now();
        run(QStringLiteral("INSERT INTO txtfolder (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
            {id, text(name), time, time});
        return {{QStringLiteral("id"), id},
                {QStringLiteral("name"), text(name)},
                {QStringLiteral("created_at"), time},
                {QStringLiteral("updated_at"), time}};
    });
}

QVariantMap DatabaseService::renameTxtFolder(const QString &id, const QString &name)
{
    return onThread([&]() -> QVariantMap {
        requireCurrent();
        if (!tableExists(QStringLiteral("txtfolder")))
            throw DatabaseError(kTxtTableMissing);
        Transaction tx([this](const QString &sql) { run(sql); });
        if (!firstRow(QStringLiteral("SELECT id FROM txtfolder WHERE id = ?"), {id}))
            throw DatabaseError(kTxtFolderNotFound);
        if (firstRow(QStringLiteral("SELECT id FROM txtfolder WHERE name = ? AND id != ?"), {text(name), id}))
            throw DatabaseError(kTxtFolderNameTaken);
        run(QStringLiteral("UPDATE txtfolder SET name = ?, updated_at = ? WHERE id = ?"), {text(name), now(), id});
        const auto row = firstRow(QStringLiteral("SELECT id, name, created_at, updated_at FROM txtfolder WHERE id = ?"),
                                  {id});
        tx.commit();
        return row.value_or(QVariantMap());
    });
}

void DatabaseService::deleteTxtFolder(const QString &id)
{
    return onThread([&]() -> void {
        requireCurrent();
        Transaction tx([this](const QString &sql) { run(sql); });
        run(QStringLiteral("DELETE FROM txtitems WHERE folder_id = ?"), {id});
        run(QStringLiteral("DELETE FROM txtfolder WHERE id = ?"), {id});
        tx.commit();
    });
}

QList<QVariantMap> DatabaseService::getTxtItems(const QString &folderId)
{
    return onThread([&]() -> QList<QVariantMap> {
        requireCurrent();
        if (!tableExists(QStringLiteral("txtitems"))) {
            createTextTables();
            return {};
        }
        return rows(QStringLiteral("SELECT id, folder_id, content, position, created_at, updated_at FROM txtitems "
                                   "WHERE folder_id = ? ORDER BY position ASC"),
                    {folderId});
    });
}

void DatabaseService::saveTxtItem(const QString &folderId, int position, const QString &content)
{
    return onThread([&]() -> void {
        requireCurrent();
        Transaction tx([this](const QString &sql) { run(sql); });
        const QString time = now();
        if (!firstRow(QStringLiteral("SELECT id FROM txtitems WHERE folder_id = ? AND position = ? LIMIT 1"),
                      {folderId, position})) {
            run(QStringLiteral("INSERT INTO txtitems (id, folder_id, content, position, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {newId(), folderId, content, position, time, time});
        } else {
            run(QStringLiteral("UPDATE txtitems SET content = ?, updated_at = ? WHERE folder_id = ? AND position = ?"),
                {content, time, folderId, position});
        }
        tx.commit();
    });
}

} // namespace quillon
