#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace quillon {

// Keeps the application's remote configuration current: downloads the named settings from
// the configuration host (falling back to its backup), then the AI model catalogue when its
// version changed, and repeats that every `config_check_interval` minutes. At each start it
// also picks the best reachable backend address and server domain. Its ready flag tells the
// pages that wait for it that a model catalogue is stored.
//
// Pages start and stop it; the starts are counted, so the periodic check runs while any
// page still holds it.
class BackgroundService : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The server domain in use now (the proxy engine's choice); by default setting
        // "usedDomain", else the first of "srvdomains".
        std::function<QCoro::Task<QString>()> currentServerDomain;
        // Milliseconds since the epoch.
        std::function<qint64()> nowMs;
        // Whole-request limits: of one remote-file download and of one probe.
        std::chrono::milliseconds downloadTimeout{30000};
        std::chrono::milliseconds probeTimeout{20000};
    };

    static inline const QString kConfigPath = QStringLiteral("/Vantrel/cfgmac.json");
    static inline const QString kModelsPath = QStringLiteral("/Vantrel/models.json");
    static inline const QString kDefaultInitDisableModels = QStringLiteral(
        "UNA Cybertron 7B;phi-2;MISTRAL 7B AWQ;SQLCoder 7B;OpenChat 3.5;GEMMA 7B IT;QWen 1.5 7B;QWen Plus;"
        "Claude 3.5 Sonnet;LLAMA 3.3 70B;Gemini-2.0-flash-thinking");
    static constexpr qint64 kNoticePeriodMs = 7200000;

    static Hooks defaultHooks();
    static BackgroundService &instance();

    explicit BackgroundService(Hooks hooks = defaultHooks(), QObject *parent = nullptr);

    void setHooks(Hooks hooks);

    // The first start launches the configuration check and both probes (not awaited) and
    // starts the periodic check; later starts only count.
    void start();
    // Undoes one start; the last one stops the periodic check. Checks under way go on.
    void stop();
    bool isStarted() const { return m_starts > 0; }
    // The interval of the periodic check while started, else 0.
    std::chrono::milliseconds configCheckInterval() const;

    // True once a stored model catalogue is current or a downloaded one has been stored.
    bool isInitialized() const { return m_isInitialized; }
    // True once a configuration check has come to its end, whatever its outcome: a page
    // that waits for the catalogue then knows that none is on its way (at a first start
    // without network the ready flag stays false until a later check gets through).
    bool hasFinishedCheck() const { return m_finishedChecks > 0; }

    // Whether a model catalogue is stored.
    static bool isModelsExist();

    // One configuration check: the ready flag from the stored catalogue, then the download.
    // Never fails; failures go to the debug log.
    QCoro::Task<void> runConfigCheck();
    // The configuration from the primary host, else once from the backup host.
    QCoro::Task<void> doDownloadConfig(bool modelsExist);
    // Stores every setting of a valid configuration, then brings the model catalogue up to
    // date; false when the document is not a valid configuration.
    QCoro::Task<bool> processConfig(QJsonObject config, bool modelsExist);
    // Stores a valid catalogue document under `version`; false when it is not one.
    static bool processModels(const QJsonObject &document, qint64 version);

    // Picks the first reachable backend address and stores it in "authApiBaseUrlMain".
    QCoro::Task<void> checkAndGetBestAuthUrl();
    // Picks the first server domain whose test image answers and stores it in "usedDomain".
    QCoro::Task<void> checkAndGetBestServerDomain();

    // The notice for the scrolling banner while its two-hour period runs, else "".
    QCoro::Task<QString> getScrollingNoticeMessage();

    // The text a configuration value is stored as.
    static QString textForm(const QJsonValue &value);

Q_SIGNALS:
    void initializedChanged(bool initialized);
    // A configuration check came to its end (isInitialized() tells whether a catalogue is
    // stored now).
    void checkFinished();

private:
    QCoro::Task<void> downloadModels(bool modelsExist);
    void setInitialized(bool value);

    Hooks m_hooks;
    int m_starts = 0;
    QPointer<QTimer> m_timer;
    bool m_isInitialized = false;
    int m_finishedChecks = 0;
};

} // namespace quillon
