#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace quillon {

// The user's secrets (the remembered login password and token, the backend session's tokens,
// the sharing password, the API keys of custom models) in the desktop's Secret Service,
// through QtKeychain, under the application's name.
//
// The keyring is asked once, at load(); from then on the secrets are served from memory, so
// the synchronous settings getters stay synchronous, and every change is written through to
// the keyring in the background (one item per settings folder, holding every secret; changes
// made while a write is under way join the next one). The files keep their formats: where
// a file held a secret, it holds a reference to it ("secret-service:<name>") instead.
//
// Where no Secret Service answers (no session bus, no keyring daemon, no answer within the
// load limit, or a keyring that answers but cannot store anything), the store says why once in the log and works as a pass-through: the callers
// keep the secrets in their files as before (encrypted settings, the session file), and the
// next start asks the keyring again and moves what the files hold into it. Until load() has
// finished the store is a pass-through too.
class SecretStore : public QObject {
    Q_OBJECT
public:
    enum class Mode { NotLoaded, Keyring, Files };

    // The Secret Service's "service" of the items: the application's name.
    static inline const QString kService = QStringLiteral("Quillon");
    static inline const QString kReferencePrefix = QStringLiteral("secret-service:");
    static constexpr std::chrono::milliseconds kDefaultLoadLimit{10000};
    // What the window tells the user once when the process-wide store keeps to the files.
    static inline const QString kSecretsInFilesNotice = QStringLiteral("app_notices.secrets_in_files");
    // The same fact where a password is remembered (login and settings dialogs).
    static inline const QString kSecretsInFilesLine = QStringLiteral("app_notices.secrets_in_files_line");

    // The process-wide store; its item is named after the settings folder.
    static SecretStore &instance();
    // A store of its own for one item (tests: a second start reading the same keyring).
    SecretStore(QString service, QString item, QObject *parent = nullptr);
    ~SecretStore() override;

    // Reads the keyring once per store (later calls answer at once; calls during the first
    // wait for it) and then moves the secrets that the encrypted settings still hold into it.
    // Answers whether the keyring is in use. Never fails.
    QCoro::Task<bool> load();
    // Waits, within the limit, for a load() under way to finish (the application does before
    // it quits, so the keyring's answer is not left pending).
    QCoro::Task<> loadSettled(std::chrono::milliseconds limit);
    Mode mode() const;
    bool inKeyring() const { return mode() == Mode::Keyring; }
    // Why the keyring is not used in this run; empty while it is (or before load()).
    QString unavailableReason() const;

    static bool isReference(const QString &text);
    static QString referenceTo(const QString &name);
    // The encrypted settings that hold secrets (kept through AppSetting's encrypted getters
    // and setters, which go through this store).
    static const QStringList &secretSettings();
    static bool isSecretSetting(const QString &key);

    // With the keyring in use: keeps `value` under `name` (the empty text forgets it), writes
    // the keyring in the background and answers what the file is to hold instead: the
    // reference, or the empty text. Otherwise answers `value` itself for the file.
    QString keep(const QString &name, const QString &value);
    // A text read from a file: a reference answers its secret (the empty text when this run
    // does not have it), any other text is answered unchanged.
    QString resolve(const QString &stored) const;
    // Whether the encrypted setting `key` holds a reference to a secret that this run does
    // not have (the keyring holding it did not answer): its getter then answers the empty
    // text although the user set one.
    bool isUnavailableSetting(const QString &key) const;
    // Forgets the secret (keyring in use: also in the keyring).
    void forget(const QString &name);
    // The secret held in memory under `name`, if any.
    std::optional<QString> secret(const QString &name) const;
    QStringList names() const;

    // Waits until every change made so far is in the keyring; false when a write failed, the
    // limit passed, or the keyring is not in use. The application awaits it before it quits.
    QCoro::Task<bool> writesDone(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

    void setLoadLimit(std::chrono::milliseconds limit);
    // Forgets what is in memory and the outcome of load(), as at a new start; the keyring and
    // the files stay as they are.
    void resetForTesting();

Q_SIGNALS:
    void loadFinished(bool keyring);
    // The writer is idle: every change up to now written (true) or a write failed (false).
    void writesSettled(bool ok);
    // Internal: the keyring answered the read of load().
    void readAnswered();

private:
    struct ReadOutcome;
    QString item();
    void queueWrite();
    void startWrite();
    bool writesIdle() const;
    // Moves the secrets that the encrypted settings hold as such into the keyring.
    QCoro::Task<> moveSecretSettings();

    mutable QMutex m_mutex;
    QString m_service;
    QString m_item;
    Mode m_mode = Mode::NotLoaded;
    bool m_loading = false;
    bool m_probing = false;
    QString m_reason;
    std::chrono::milliseconds m_loadLimit = kDefaultLoadLimit;
    QHash<QString, QString> m_secrets;
    quint64 m_changes = 0;
    quint64 m_writtenChanges = 0;
    bool m_writeQueued = false;
    bool m_writing = false;
    bool m_lastWriteFailed = false;
    QString m_lastWriteError;
    bool m_writeFailureLogged = false;
};

} // namespace quillon
