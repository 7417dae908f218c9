#include "core/settings_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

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

// An interrupted save can leave the temporary file of QSaveFile ("<name>.XXXXXX") behind
// where the file system has no unnamed temporary files.
void removeLeftoverTemporaryFiles(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QStringList candidates = QDir(info.absolutePath()).entryList({prefix + QStringLiteral("??????")},
                                                                        QDir::Files | QDir::Hidden);
    for (const QString &name : candidates) {
        const QString suffix = name.mid(prefix.size());
        const bool temporary = std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
            return c.isLetterOrNumber() && c.unicode() < 128;
        });
        if (temporary && QFile::remove(info.absolutePath() + QLatin1Char('/') + name))
            qInfo().noquote() << "Removed the leftover of an interrupted settings save:" << name;
    }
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

QByteArray SettingsStore::serializeLocked() const
{
    QJsonObject settings = m_undecoded;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        settings.insert(it.key(), encode(it.value()));
    QJsonObject root = m_otherTopLevel;
    root.insert(QStringLiteral("version"), std::max(kFormatVersion, m_fileVersion));
    root.insert(QStringLiteral("settings"), settings);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool SettingsStore::scheduleSaveLocked()
{
    m_dirty = true;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (m_quitHookedApp != app) {
        // Whatever is still pending when the event loop ends is written before the
        // application goes.
        m_quitHookedApp = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); }, Qt::DirectConnection);
    }
    if (!m_saveScheduled) {
        m_saveScheduled = true;
        // Queued to the application object: the save runs in the window thread once the
        // current turn (and every setter in it) is over, whichever thread set the value.
        QMetaObject::invokeMethod(app, [this] { flush(); }, Qt::QueuedConnection);
    }
    return true;
}

bool SettingsStore::saveHoldingSaveLock()
{
    QByteArray bytes;
    QString path;
    QString reason;
    bool keepNewerFile = false;
    {
        QMutexLocker lock(&m_mutex);
        m_saveScheduled = false;
        if (!m_loaded || !m_dirty)
            return !m_dirty;
        bytes = serializeLocked();
        path = m_path;
        m_dirty = false;
        keepNewerFile = m_newerFileToKeep;
        if (!m_unreadableReason.isEmpty())
            reason = QStringLiteral("the file could not be read at start (%1) and is not replaced")
                         .arg(m_unreadableReason);
    }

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
    } else if (!QDir().mkpath(info.absolutePath())) {
        reason = QStringLiteral("the folder %1 cannot be created").arg(info.absolutePath());
    } else {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            reason = file.errorString();
        } else {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (file.write(bytes) != bytes.size()) {
                reason = file.errorString();
                file.cancelWriting();
            } else if (!file.commit()) {
                reason = file.errorString();
            } else {
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                ok = true;
            }
        }
    }

    bool report = false;
    {
        QMutexLocker lock(&m_mutex);
        if (keptNewerFile)
            m_newerFileToKeep = false;
        if (ok) {
            ++m_replacements;
            m_failing = false;
        } else {
            // Kept in memory and tried again at the next change and before quitting.
            m_dirty = true;
            report = !m_failing;
            m_failing = true;
        }
    }
    if (report) {
        if (reason.isEmpty())
            reason = QStringLiteral("unknown error");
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
        if (scheduleSaveLocked())
            return true;
    }
    // No event loop in this process: nothing would run a later save.
    flush();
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
        if (scheduleSaveLocked())
            return true;
    }
    flush();
    return true;
}

} // namespace quillon
