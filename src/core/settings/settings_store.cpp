#include "core/settings/settings_store.h"

#include "core/platform/private_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>  // rename
#include <stdlib.h> // mkostemp
#include <unistd.h>

namespace quillon {

namespace {

constexpr int kFormatVersion = 1;

QJsonObject encode(const SettingsStore::Value &value)
{
    QJsonObject out;
    std::visit(
        [&out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.insert(QStringLiteral("type"), QStringLiteral("bool"));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, qint64>) {
                // JSON numbers are doubles; a decimal text keeps every 64-bit value exact.
                out.insert(QStringLiteral("type"), QStringLiteral("int"));
                out.insert(QStringLiteral("value"), QString::number(v));
            } else if constexpr (std::is_same_v<T, double>) {
                out.insert(QStringLiteral("type"), QStringLiteral("double"));
                out.insert(QStringLiteral("value"), v);
            } else if constexpr (std::is_same_v<T, QString>) {
                out.insert(QStringLiteral("type"), QStringLiteral("string"));
                out.insert(QStringLiteral("value"), v);
            } else {
                out.insert(QStringLiteral("type"), QStringLiteral("stringList"));
                out.insert(QStringLiteral("value"), QJsonArray::fromStringList(v));
            }
        },
        value);
    return out;
}

std::optional<SettingsStore::Value> decode(const QJsonValue &entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject obj = entry.toObject();
    if (obj.value(QStringLiteral("version")).toInt(kFormatVersion) > kFormatVersion)
        return std::nullopt;
    const QString type = obj.value(QStringLiteral("type")).toString();
    const QJsonValue v = obj.value(QStringLiteral("value"));
    if (type == QLatin1String("bool") && v.isBool())
        return SettingsStore::Value(v.toBool());
    if (type == QLatin1String("int") && v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return SettingsStore::Value(n);
        return std::nullopt;
    }
    if (type == QLatin1String("double") && v.isDouble())
        return SettingsStore::Value(v.toDouble());
    if (type == QLatin1String("string") && v.isString())
        return SettingsStore::Value(v.toString());
    if (type == QLatin1String("stringList") && v.isArray()) {
        QStringList list;
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString())
                return std::nullopt;
            list.append(item.toString());
        }
        return SettingsStore::Value(list);
    }
    return std::nullopt;
}

// A save that was cut off (a crash, a power cut) leaves its temporary file behind. Only
// names the store itself gives ("<name>.saving-" and six letters or digits) are removed;
// anything else beside the settings file belongs to someone else.
void removeLeftoverTemporaryFiles(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + SettingsStore::kTemporaryInfix;
    // Names are matched here rather than by a wildcard filter, which would build a regular
    // expression at every start for a folder of two or three files.
    const QStringList names = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QString suffix = name.mid(prefix.size());
        const bool temporary = std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
            return c.isLetterOrNumber() && c.unicode() < 128;
        });
        if (temporary && QFile::remove(info.absolutePath() + QLatin1Char('/') + name))
            qInfo().noquote() << "Removed the leftover of an interrupted settings save:" << name;
    }
}

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Replaces the file at `path` with `bytes` atomically: a private temporary file of the
// store's own name beside it, written and synced, then renamed over the old file. Answers
// why it failed, or nothing; a failed attempt leaves no temporary file.
QString replaceFile(const QString &path, const QByteArray &bytes)
{
    QByteArray name = QFile::encodeName(path + SettingsStore::kTemporaryInfix + QStringLiteral("XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return systemError("cannot create a temporary file");
    QString problem;
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && problem.isEmpty()) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            problem = systemError("cannot write");
        else {
            data += written;
            left -= written;
        }
    }
    if (problem.isEmpty() && ::fdatasync(fd) != 0)
        problem = systemError("cannot sync");
    if (::close(fd) != 0 && problem.isEmpty())
        problem = systemError("cannot close");
    if (problem.isEmpty() && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        problem = systemError("cannot replace the file");
    if (!problem.isEmpty())
        ::unlink(name.constData());
    return problem;
}

QByteArray serialize(const QHash<QString, SettingsStore::Value> &values, QJsonObject settings, QJsonObject root,
                     int fileVersion)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.insert(it.key(), encode(it.value()));
    root.insert(QStringLiteral("version"), std::max(kFormatVersion, fileVersion));
    root.insert(QStringLiteral("settings"), settings);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/settings.json");
}

} // namespace

SettingsStore &SettingsStore::instance()
{
    static SettingsStore store;
    return store;
}

SettingsStore::~SettingsStore()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopWriter = true;
        m_wake.wakeAll();
    }
    if (m_writer.joinable())
        m_writer.join();
    // The last chance for a change made after the event loop ended.
    flush();
}

QString SettingsStore::filePath()
{
    QMutexLocker lock(&m_mutex);
    if (m_path.isEmpty())
        m_path = defaultPath();
    return m_path;
}

void SettingsStore::setFilePath(const QString &path)
{
    QMutexLocker saveLock(&m_saveMutex);
    saveHoldingSaveLock();
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_loaded = false;
    m_dirty = false;
    m_failing = false;
    m_lastFailure.clear();
    m_dueMs.reset();
    settleWaitersLocked(m_changes, {});
    m_savedChanges = m_changes;
    m_values.clear();
    m_undecoded = {};
    m_otherTopLevel = {};
    m_fileVersion = kFormatVersion;
    m_newerFileToKeep = false;
    m_unreadableReason.clear();
}

void SettingsStore::ensureLoadedLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_path.isEmpty())
        m_path = defaultPath();

    removeLeftoverTemporaryFiles(m_path);

    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Saving now would replace a file that may hold every setting; it stays as it is
        // until it can be read again.
        m_unreadableReason = file.errorString();
        qWarning().noquote() << "Settings file" << m_path << "cannot be read:" << m_unreadableReason
                             << "- starting with defaults and leaving the file untouched";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    QString problem;
    if (err.error != QJsonParseError::NoError)
        problem = err.errorString() + QStringLiteral(" at offset ") + QString::number(err.offset);
    else if (!doc.isObject() || !doc.object().value(QStringLiteral("settings")).isObject())
        problem = QStringLiteral("not a settings document");

    if (!problem.isEmpty()) {
        // Keep the broken file for the user (or a support request) instead of overwriting it
        // with the next write.
        const QString kept = m_path + QStringLiteral(".broken-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QFile::remove(kept);
        const bool moved = QFile::rename(m_path, kept);
        qWarning().noquote() << "Settings file" << m_path << "is unreadable (" + problem + ");"
                             << (moved ? "kept it as " + kept : QStringLiteral("could not move it aside"))
                             << "and started with defaults";
        return;
    }

    QJsonObject root = doc.object();
    const QJsonObject settings = root.take(QStringLiteral("settings")).toObject();
    m_fileVersion = root.take(QStringLiteral("version")).toInt(kFormatVersion);
    // Whatever else a newer release put at the top is written back as it was.
    m_otherTopLevel = root;
    if (m_fileVersion > kFormatVersion)
        m_newerFileToKeep = true;

    int kept = 0;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        if (auto v = decode(it.value())) {
            m_values.insert(it.key(), *v);
        } else {
            // An entry of a kind or version this release does not know, or one it cannot
            // read: it stays in the file unchanged until a setter replaces it.
            m_undecoded.insert(it.key(), it.value());
            ++kept;
        }
    }
    if (kept > 0)
        qWarning().noquote() << "Settings file" << m_path << "has" << kept
                             << "entries this version cannot read; they are kept unchanged:"
                             << QStringList(m_undecoded.keys()).join(QStringLiteral(", "));
    if (m_newerFileToKeep)
        qWarning().noquote() << "Settings file" << m_path << "was written by a newer version (format"
                             << m_fileVersion << "); a copy is kept before it is first saved";
}

void SettingsStore::scheduleSaveLocked()
{
    m_dirty = true;
    ++m_changes;
    if (QCoreApplication *app = QCoreApplication::instance(); app && m_quitHookedApp != app) {
        // Whatever is still pending when the event loop ends is written before the
        // application goes.
        m_quitHookedApp = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); }, Qt::DirectConnection);
    }
    if (m_dueMs)
        return; // joins the save already armed
    m_dueMs = steadyMs() + kSaveDelay.count();
    startWriterLocked();
    m_wake.wakeAll();
}

void SettingsStore::startWriterLocked()
{
    if (!m_writer.joinable() && !m_stopWriter)
        m_writer = std::thread([this] { writerLoop(); });
}

void SettingsStore::writerLoop()
{
    QMutexLocker lock(&m_mutex);
    while (!m_stopWriter) {
        if (!m_dueMs) {
            m_wake.wait(&m_mutex);
            continue;
        }
        const qint64 wait = *m_dueMs - steadyMs();
        if (wait > 0) {
            m_wake.wait(&m_mutex, QDeadlineTimer(wait));
            continue;
        }
        lock.unlock();
        flush();
        lock.relock();
    }
}

void SettingsStore::settleWaitersLocked(quint64 upTo, const SaveOutcome &outcome)
{
    auto settled = std::stable_partition(m_waiters.begin(), m_waiters.end(),
                                         [upTo](const Waiter &w) { return w.change > upTo; });
    for (auto it = settled; it != m_waiters.end(); ++it) {
        it->promise->addResult(outcome);
        it->promise->finish();
    }
    m_waiters.erase(settled, m_waiters.end());
}

QCoro::Task<SettingsStore::SaveOutcome> SettingsStore::saved()
{
    QFuture<SaveOutcome> future;
    {
        QMutexLocker lock(&m_mutex);
        ensureLoadedLocked();
        if (!m_dirty && m_savedChanges >= m_changes)
            co_return m_failing ? SaveOutcome{false, m_lastFailure} : SaveOutcome{};
        auto promise = std::make_shared<QPromise<SaveOutcome>>();
        promise->start();
        future = promise->future();
        m_waiters.push_back({m_changes, std::move(promise)});
        if (m_dirty) {
            // Due now: the writer takes it at once.
            m_dueMs = steadyMs();
            startWriterLocked();
            m_wake.wakeAll();
        }
    }
    co_return co_await future;
}

bool SettingsStore::saveHoldingSaveLock()
{
    QHash<QString, Value> values;
    QJsonObject undecoded;
    QJsonObject otherTopLevel;
    int fileVersion = kFormatVersion;
    quint64 snapshot = 0;
    QString path;
    QString reason;
    bool keepNewerFile = false;
    {
        QMutexLocker lock(&m_mutex);
        m_dueMs.reset();
        if (!m_loaded || !m_dirty) {
            settleWaitersLocked(m_changes, m_failing ? SaveOutcome{false, m_lastFailure} : SaveOutcome{});
            return !m_dirty;
        }
        // Copies of implicitly shared containers: taken in no time, and the setters that
        // follow work on their own copy while this one is written.
        values = m_values;
        undecoded = m_undecoded;
        otherTopLevel = m_otherTopLevel;
        fileVersion = m_fileVersion;
        snapshot = m_changes;
        path = m_path;
        m_dirty = false;
        keepNewerFile = m_newerFileToKeep;
        if (!m_unreadableReason.isEmpty())
            reason = QStringLiteral("the file could not be read at start (%1) and is not replaced")
                         .arg(m_unreadableReason);
    }

    const QByteArray bytes = serialize(values, undecoded, otherTopLevel, fileVersion);
    bool ok = false;
    bool keptNewerFile = false;
    const QFileInfo info(path);
    if (keepNewerFile && reason.isEmpty()) {
        const QString copy = path + QStringLiteral(".newer-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (QFile::exists(copy) || QFile::copy(path, copy) || !QFile::exists(path)) {
            keptNewerFile = true;
            qInfo().noquote() << "Kept the settings of the newer version as" << copy;
        } else {
            reason = QStringLiteral("the file of a newer version could not be copied aside to %1").arg(copy);
        }
    }
    if (!reason.isEmpty()) {
        // Reported below; nothing is written.
    } else if (!private_folder::make(info.absolutePath())) {
        reason = QStringLiteral("the folder %1 cannot be created").arg(info.absolutePath());
    } else {
        reason = replaceFile(path, bytes);
        ok = reason.isEmpty();
        if (ok)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    bool report = false;
    {
        QMutexLocker lock(&m_mutex);
        if (keptNewerFile)
            m_newerFileToKeep = false;
        if (ok) {
            ++m_replacements;
            m_failing = false;
            m_lastFailure.clear();
        } else {
            if (reason.isEmpty())
                reason = QStringLiteral("unknown error");
            // Kept in memory and tried again at the next change and before quitting.
            m_dirty = true;
            report = !m_failing;
            m_failing = true;
            m_lastFailure = reason;
        }
        m_savedChanges = snapshot;
        settleWaitersLocked(snapshot, ok ? SaveOutcome{} : SaveOutcome{false, reason});
    }
    if (report) {
        qWarning().noquote() << "Settings could not be saved to" << path + ":" << reason
                             << "- they stay in memory and are saved again at the next change";
        Q_EMIT events()->saveFailed(path, reason);
    }
    return ok;
}

bool SettingsStore::flush()
{
    QMutexLocker saveLock(&m_saveMutex);
    return saveHoldingSaveLock();
}

quint64 SettingsStore::fileReplacements()
{
    QMutexLocker lock(&m_mutex);
    return m_replacements;
}

SettingsStoreEvents *SettingsStore::events()
{
    // Never destroyed: a save at the very end of the process may still report through it.
    static SettingsStoreEvents *const events = new SettingsStoreEvents;
    return events;
}

std::optional<SettingsStore::Value> SettingsStore::value(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    ensureLoadedLocked();
    auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

bool SettingsStore::contains(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    ensureLoadedLocked();
    return m_values.contains(key);
}

bool SettingsStore::setValue(const QString &key, const Value &value)
{
    {
        QMutexLocker lock(&m_mutex);
        ensureLoadedLocked();
        m_undecoded.remove(key);
        m_values.insert(key, value);
        scheduleSaveLocked();
    }
    return true;
}

bool SettingsStore::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        ensureLoadedLocked();
        const bool hadUndecoded = m_undecoded.contains(key);
        m_undecoded.remove(key);
        if (m_values.remove(key) == 0 && !hadUndecoded)
            return true;
        scheduleSaveLocked();
    }
    return true;
}

} // namespace quillon
