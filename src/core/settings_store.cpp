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
}

void SettingsStore::ensureLoadedLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_path.isEmpty())
        m_path = defaultPath();

    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Settings file" << m_path << "cannot be read:" << file.errorString()
                             << "- starting with defaults";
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

    const QJsonObject settings = doc.object().value(QStringLiteral("settings")).toObject();
    int skipped = 0;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        if (auto v = decode(it.value()))
            m_values.insert(it.key(), *v);
        else
            ++skipped;
    }
    if (skipped > 0)
        qWarning().noquote() << "Settings file" << m_path << "had" << skipped
                             << "malformed entries; they were ignored";
}

QByteArray SettingsStore::serializeLocked() const
{
    QJsonObject settings;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        settings.insert(it.key(), encode(it.value()));
    QJsonObject root;
    root.insert(QStringLiteral("version"), kFormatVersion);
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
    {
        QMutexLocker lock(&m_mutex);
        m_saveScheduled = false;
        if (!m_loaded || !m_dirty)
            return !m_dirty;
        bytes = serializeLocked();
        path = m_path;
        m_dirty = false;
    }

    QString reason;
    bool ok = false;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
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
        if (m_values.remove(key) == 0)
            return true;
        if (scheduleSaveLocked())
            return true;
    }
    flush();
    return true;
}

} // namespace quillon
