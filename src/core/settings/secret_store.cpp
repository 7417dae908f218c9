#include "core/settings/secret_store.h"

#include "core/platform/app_notices.h"
#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/settings_store.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <memory>

namespace quillon {

namespace {

// Whether a session bus can be reached without starting one: a desktop session always
// names its bus or has it at the standard place. (A bus started on demand for this process
// would have no unlocked keyring in it.)
bool sessionBusNamed(QString *why)
{
    if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return true;
    *why = QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    return false;
}

QByteArray secretsDocument(const QHash<QString, QString> &secrets)
{
    QJsonObject values;
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        values.insert(it.key(), it.value());
    QJsonObject document;
    document.insert(QStringLiteral("version"), 1);
    document.insert(QStringLiteral("secrets"), values);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

std::optional<QHash<QString, QString>> secretsFromDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue values = document.object().value(QLatin1String("secrets"));
    if (!values.isObject())
        return std::nullopt;
    QHash<QString, QString> secrets;
    const QJsonObject object = values.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString() && !it.value().toString().isEmpty())
            secrets.insert(it.key(), it.value().toString());
    }
    return secrets;
}

} // namespace

struct SecretStore::ReadOutcome {
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

SecretStore &SecretStore::instance()
{
    static SecretStore store(kService, QString());
    return store;
}

SecretStore::SecretStore(QString service, QString item, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_item(std::move(item))
{
}

SecretStore::~SecretStore() = default;

const QStringList &SecretStore::secretSettings()
{
    static const QStringList keys{QStringLiteral("last_login_password"), QStringLiteral("last_login_token"),
                                  QStringLiteral("sharePass")};
    return keys;
}

bool SecretStore::isSecretSetting(const QString &key)
{
    return secretSettings().contains(key);
}

bool SecretStore::isReference(const QString &text)
{
    return text.startsWith(kReferencePrefix) && text.size() > kReferencePrefix.size();
}

QString SecretStore::referenceTo(const QString &name)
{
    return kReferencePrefix + name;
}

SecretStore::Mode SecretStore::mode() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

QString SecretStore::unavailableReason() const
{
    QMutexLocker lock(&m_mutex);
    return m_reason;
}

QString SecretStore::item()
{
    // The settings folder: two folders (two profiles, or a test's) keep apart.
    if (m_item.isEmpty())
        return QDir::cleanPath(QFileInfo(SettingsStore::instance().filePath()).absolutePath());
    return m_item;
}

void SecretStore::setLoadLimit(std::chrono::milliseconds limit)
{
    m_loadLimit = limit;
}

QCoro::Task<bool> SecretStore::load()
{
    QPointer<SecretStore> self(this);
    if (mode() != Mode::NotLoaded && !m_loading)
        co_return inKeyring();
    if (m_loading) {
        co_await qCoro(this, &SecretStore::loadFinished);
        co_return self && self->inKeyring();
    }
    m_loading = true;
    const QString itemName = item();

    QString reason;
    std::optional<QHash<QString, QString>> found;
    if (sessionBusNamed(&reason)) {
        auto outcome = std::make_shared<ReadOutcome>();
        // The job deletes itself when it has finished, also after this store has gone or
        // stopped waiting; only its answer is passed on.
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        job->setAutoDelete(true);
        job->setKey(itemName);
        connect(job, &QKeychain::Job::finished, this, [this, outcome](QKeychain::Job *finished) {
            outcome->answered = true;
            outcome->error = finished->error();
            outcome->errorString = finished->errorString();
            outcome->data = static_cast<QKeychain::ReadPasswordJob *>(finished)->binaryData();
            Q_EMIT readAnswered();
        });
        job->start();
        if (!outcome->answered)
            co_await qCoro(this, &SecretStore::readAnswered, m_loadLimit);
        if (!self)
            co_return false;
        if (!outcome->answered) {
            reason = QStringLiteral("the Secret Service did not answer within %1 ms").arg(m_loadLimit.count());
        } else if (outcome->error == QKeychain::NoError) {
            found = secretsFromDocument(outcome->data);
            if (!found)
                reason = QStringLiteral("the keyring's item for this profile is unreadable");
        } else if (outcome->error == QKeychain::EntryNotFound) {
            found.emplace();
            // Nothing stored yet: the keyring is used only once it has stored something (a
            // keyring that answers but cannot store, with no default collection or a
            // locked one, would otherwise lose every secret set in this run).
            {
                QMutexLocker lock(&m_mutex);
                m_secrets.clear();
                m_mode = Mode::Keyring;
                m_probing = true; // secrets set meanwhile still go to the files
                ++m_changes;
                m_writeFailureLogged = true; // the line below says it
            }
            queueWrite();
            const bool stored = co_await writesDone(m_loadLimit);
            if (!self)
                co_return false;
            {
                QMutexLocker lock(&m_mutex);
                m_probing = false;
            }
            m_writeFailureLogged = false;
            if (!stored) {
                found.reset();
                QMutexLocker lock(&m_mutex);
                reason = QStringLiteral("the keyring cannot store secrets (%1)").arg(m_lastWriteError);
            }
        } else {
            reason = outcome->errorString.isEmpty() ? QStringLiteral("error %1").arg(int(outcome->error))
                                                    : outcome->errorString;
        }
    }

    if (found) {
        {
            QMutexLocker lock(&m_mutex);
            m_secrets = *found;
            m_reason.clear();
            m_mode = Mode::Keyring;
        }
        co_await moveSecretSettings();
        if (!self)
            co_return false;
    } else {
        {
            QMutexLocker lock(&m_mutex);
            m_reason = reason;
            m_mode = Mode::Files;
        }
        qWarning().noquote() << "Secrets stay in the encrypted settings in this run: " + reason
                                    + "; the keyring is tried again at the next start";
        // The user is told too: anyone who holds the files can recover what they hold.
        if (this == &instance())
            AppNotices::instance().post(kSecretsInFilesNotice);
    }
    m_loading = false;
    const bool keyring = inKeyring();
    Q_EMIT loadFinished(keyring);
    co_return keyring;
}

QCoro::Task<> SecretStore::loadSettled(std::chrono::milliseconds limit)
{
    if (m_loading)
        co_await qCoro(this, &SecretStore::loadFinished, limit);
}

QCoro::Task<> SecretStore::moveSecretSettings()
{
    // A secret leaves its file only once the keyring holds it.
    QPointer<SecretStore> self(this);
    SettingsStore &settings = SettingsStore::instance();
    const QString deviceId = CommonUtil::getDeviceId();
    QStringList moved;
    for (const QString &key : secretSettings()) {
        const auto stored = settings.value(key);
        const QString *text = stored ? std::get_if<QString>(&*stored) : nullptr;
        const QString plain = text ? AES256::decryptFromBase64(deviceId, *text) : QString();
        if (!plain.isEmpty() && !isReference(plain)) {
            keep(key, plain);
            moved.append(key);
        } else if (plain != referenceTo(key)) {
            // The setting was cleared or removed (also by a run without the keyring):
            // nothing refers to the secret any more.
            forget(key);
        }
    }
    const bool written = co_await writesDone();
    if (!self || !written)
        co_return;
    for (const QString &key : moved)
        settings.setValue(key, AES256::encryptToBase64(deviceId, referenceTo(key)));
}

QString SecretStore::keep(const QString &name, const QString &value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_mode != Mode::Keyring || m_probing)
            return value;
        const auto it = m_secrets.constFind(name);
        const bool same = value.isEmpty() ? it == m_secrets.cend() : it != m_secrets.cend() && *it == value;
        if (!same) {
            if (value.isEmpty())
                m_secrets.remove(name);
            else
                m_secrets.insert(name, value);
            ++m_changes;
        }
    }
    queueWrite();
    return value.isEmpty() ? QString() : referenceTo(name);
}

QString SecretStore::resolve(const QString &stored) const
{
    if (!isReference(stored))
        return stored;
    QMutexLocker lock(&m_mutex);
    return m_secrets.value(stored.mid(kReferencePrefix.size()));
}

bool SecretStore::isUnavailableSetting(const QString &key) const
{
    const auto stored = SettingsStore::instance().value(key);
    const QString *text = stored ? std::get_if<QString>(&*stored) : nullptr;
    if (!text)
        return false;
    const QString plain = AES256::decryptFromBase64(CommonUtil::getDeviceId(), *text);
    if (!isReference(plain))
        return false;
    QMutexLocker lock(&m_mutex);
    return !m_secrets.contains(plain.mid(kReferencePrefix.size()));
}

void SecretStore::forget(const QString &name)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_secrets.remove(name))
            return;
        if (m_mode != Mode::Keyring)
            return;
        ++m_changes;
    }
    queueWrite();
}

std::optional<QString> SecretStore::secret(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_secrets.constFind(name);
    if (it == m_secrets.cend())
        return std::nullopt;
    return *it;
}

QStringList SecretStore::names() const
{
    QMutexLocker lock(&m_mutex);
    return m_secrets.keys();
}

void SecretStore::queueWrite()
{
    QMutexLocker lock(&m_mutex);
    if (m_writeQueued || m_changes == m_writtenChanges)
        return;
    m_writeQueued = true;
    // The keyring's jobs live on the store's thread; setters may run on any thread.
    QMetaObject::invokeMethod(this, &SecretStore::startWrite, Qt::QueuedConnection);
}

bool SecretStore::writesIdle() const
{
    return !m_writeQueued && !m_writing;
}

void SecretStore::startWrite()
{
    QByteArray document;
    quint64 changes = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_writeQueued = false;
        if (m_writing)
            return; // the running write's end starts the next one
        if (m_changes == m_writtenChanges) {
            lock.unlock();
            Q_EMIT writesSettled(!m_lastWriteFailed);
            return;
        }
        m_writing = true;
        changes = m_changes;
        document = secretsDocument(m_secrets);
    }
    // The item stays when the last secret goes (holding none), so the next start sees a
    // keyring that has stored for this profile before.
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setBinaryData(document);
    job->setAutoDelete(true);
    job->setKey(item());
    connect(job, &QKeychain::Job::finished, this, [this, changes](QKeychain::Job *finished) {
        const bool ok = finished->error() == QKeychain::NoError;
        bool again = false;
        {
            QMutexLocker lock(&m_mutex);
            m_writing = false;
            m_lastWriteFailed = !ok;
            if (!ok)
                m_lastWriteError = finished->errorString();
            if (ok) {
                m_writtenChanges = changes;
                m_writeFailureLogged = false;
                again = m_changes != m_writtenChanges;
            }
        }
        if (!ok && !m_writeFailureLogged) {
            m_writeFailureLogged = true;
            // The next change tries again; until one succeeds the keyring holds the
            // secrets of the last write that did.
            qWarning().noquote() << "The keyring could not store the secrets: " + finished->errorString();
        }
        if (again) {
            startWrite();
            return;
        }
        Q_EMIT writesSettled(ok);
    });
    job->start();
}

QCoro::Task<bool> SecretStore::writesDone(std::chrono::milliseconds limit)
{
    QPointer<SecretStore> self(this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_mode != Mode::Keyring)
                co_return false;
            if (writesIdle())
                co_return !m_lastWriteFailed && m_changes == m_writtenChanges;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return false;
        const auto settled = co_await qCoro(this, &SecretStore::writesSettled, left);
        if (!self)
            co_return false;
        if (!settled)
            co_return false;
    }
}

void SecretStore::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_secrets.clear();
    m_mode = Mode::NotLoaded;
    m_loading = false;
    m_probing = false;
    m_reason.clear();
    m_changes = m_writtenChanges = 0;
    m_writeQueued = m_writing = false;
    m_lastWriteFailed = false;
    m_writeFailureLogged = false;
}

} // namespace quillon
