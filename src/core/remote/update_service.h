#pragma once

#include <QCoro/QCoroTask>

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QTemporaryDir;

namespace quillon {

// What the update service shows. The shell draws these dialogs over the main window; tests
// answer them. Texts arrive translated.
class UpdateUi {
public:
    enum class Choice { Later, UpdateNow };
    // What the offer's button does: download and install the update, or, where this system
    // cannot verify an installer, open the maker's download page in the browser.
    enum class Offer { Install, DownloadPage };

    virtual ~UpdateUi() = default;
    // The optional or forced update offer; the header's close button counts as Later.
    virtual QCoro::Task<Choice> showUpdateDialog(QString title, QString version, QString description,
                                                 bool forced, Offer offer) = 0;
    // The download's progress dialog: it follows the service's progress and offers a cancel.
    virtual void openProgressDialog() = 0;
    virtual bool isProgressDialogOpen() const = 0;
    virtual void closeProgressDialog() = 0;
    // An error icon, the title, the text and an OK button.
    virtual QCoro::Task<void> showErrorDialog(QString title, QString text) = 0;
    // After the disk image was opened: how to finish, and when forced that the app closes.
    virtual QCoro::Task<void> showInstallReadyDialog(bool forced) = 0;
    // The remote announcement at `url`, fetched again for every new id.
    virtual void showAlertMessage(int alertId, QString url) = 0;
};

// A verdict on a downloaded installer.
struct InstallerVerdict {
    bool trusted = false;
    QString reason; // why it is not trusted
};

// The operating system's part of installing: checking the installer's code signature and
// running the system's commands. Only an installer the platform verified is handed on.
class InstallerPlatform {
public:
    virtual ~InstallerPlatform() = default;
    // Whether the operating system accepts the signature of the disk image or package at
    // `path`, or of the application inside the archive at `path` (a platform that can check
    // one unpacks it into a private folder of its own first).
    virtual QCoro::Task<InstallerVerdict> verify(QString path) = 0;
    // Runs a system command without a shell and without input; answers its exit code.
    virtual QCoro::Task<int> run(QString program, QStringList arguments) = 0;
    // Whether this platform can check an installer at all. Where it cannot, no update is
    // downloaded: the offer opens the download page instead.
    virtual bool canVerifyInstallers() const { return true; }
};

// This system has no code-signature check for the installers the update host publishes
// (macOS disk images, packages and archives): every installer is answered "cannot verify"
// (the text of kReasonKey in the interface language), and nothing is ever opened or unpacked.
class UnverifiableInstallerPlatform : public InstallerPlatform {
public:
    static inline const QString kReasonKey = QStringLiteral("update_service.installer_unverifiable");
    QCoro::Task<InstallerVerdict> verify(QString path) override;
    // Runs the command through QProcess (no shell), awaiting its end.
    QCoro::Task<int> run(QString program, QStringList arguments) override;
    bool canVerifyInstallers() const override { return false; }
};

// Compares the application's version with the newest one the remote configuration announced,
// offers an optional or a forced update, downloads the installer into a private temporary
// folder with a progress dialog and hands a verified installer to the operating system.
// It also shows the remote announcement once per new id and turns a new notice into a desktop
// notification. Registered once in the service locator at start-up.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool downloading READ isDownloading NOTIFY downloadingChanged)

public:
    struct Hooks {
        // The application's version; QCoreApplication::applicationVersion() by default.
        std::function<QString()> currentVersion;
        // Opens an address in the default browser; answers whether the system could.
        std::function<bool(const QUrl &)> openUrl;
        // Shows a desktop notification (title, body, payload).
        std::function<QCoro::Task<void>(QString, QString, QString)> showNotification;
        // Ends the application with an exit code; a quit through the event loop by default,
        // so the application's own shut-down (stopping the proxy core) runs.
        std::function<void(int)> exitApplication;
        // When the checks run after onInit, and how long the exit waits.
        std::chrono::milliseconds firstCheckDelay{1000};
        std::chrono::milliseconds secondCheckDelay{21600 * 1000};
        std::chrono::milliseconds exitDelay{500};
        // A download that receives nothing for this long fails.
        std::chrono::milliseconds downloadStallTimeout{60000};
    };

    static inline const QString kDefaultHomePageUrl = QStringLiteral("https://www.vantrel.net");
    static inline const QString kDefaultLastVersion = QStringLiteral("3.0.0");
    static inline const QString kDefaultMiniVersion = QStringLiteral("1.5.0");
    static inline const QString kAlertPath = QStringLiteral("/Vantrel/help/alert.txt");
    static inline const QString kNoticePayload = QStringLiteral("notice");

    static Hooks defaultHooks();

    explicit UpdateService(Hooks hooks = defaultHooks(), QObject *parent = nullptr);
    ~UpdateService() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    const Hooks &hooks() const { return m_hooks; }
    // The dialogs; nothing is shown without them (offers are then not marked shown).
    void setUi(UpdateUi *ui) { m_ui = ui; }
    UpdateUi *ui() const { return m_ui; }
    // The installer side of the operating system; UnverifiableInstallerPlatform by default.
    void setInstallerPlatform(std::unique_ptr<InstallerPlatform> platform);

    // Schedules the three checks 1 second and 6 hours from now.
    void onInit();

    bool updateDialogShown() const { return m_updateDialogShown; }
    void setUpdateDialogShown(bool shown) { m_updateDialogShown = shown; }
    double progress() const { return m_progress; }
    bool isDownloading() const { return m_downloading; }

    // Whether the application is older than setting "lastVersion"; false on any failure.
    bool isNeedUpdate() const;
    // Offers the update when the application is older than "lastVersion" (forced when also
    // older than "miniVersion"), once per run until setUpdateDialogShown(false).
    QCoro::Task<void> checkForUpdates();
    // Downloads and installs a disk image, package or archive; opens any other address in the
    // browser. True when an installer was handed to the operating system.
    QCoro::Task<bool> downloadAndInstallUpdate(QString url, bool forced);
    // Stops the running download (the progress dialog's cancel).
    void cancelDownload();

    // Whether `current` is older than `latest`; nullopt when a compared part is not a number.
    static std::optional<bool> _isNewerVersion(const QString &current, const QString &latest);
    static QString _buildDownloadUrl(const QString &base);

    QCoro::Task<void> _checkAlertMessage();
    QCoro::Task<void> _checkNoticMessage();
    QCoro::Task<bool> _downloadAndInstall(QString url, bool forced);
    // `source` is the address the file came from.
    QCoro::Task<bool> _installUpdate(QString path, bool forced, QUrl source);
    // Waits, then ends the application with exit code 0.
    void _exitApp();
    // Opens setting "homePageUrl" in the browser when it is a web address; answers whether it did.
    bool openDownloadPage();

    // Where downloads go: a private folder made on first use, removed with the service.
    QString downloadFolder();

Q_SIGNALS:
    void progressChanged(double progress);
    void downloadingChanged(bool downloading);

private:
    struct Fetched {
        QString error;
        bool cancelled = false;
        QUrl finalUrl;
    };
    // Downloads `address` into `target`; the outcome, never an exception.
    QCoro::Task<Fetched> fetchTo(QUrl address, QString target);
    // Hands a verified installer to the system; an empty text, else what failed.
    QCoro::Task<QString> handOver(QString path, bool forced);
    QCoro::Task<void> _showUpdateDialog(QString title, QString version, QString description, QString url,
                                        bool forced);
    void runScheduledChecks();
    void setProgress(double progress);
    void setDownloading(bool downloading);
    QString currentVersion() const;

    Hooks m_hooks;
    UpdateUi *m_ui = nullptr;
    std::unique_ptr<InstallerPlatform> m_platform;
    QNetworkAccessManager m_http;
    std::unique_ptr<QTemporaryDir> m_downloadDir;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    bool m_updateDialogShown = false;
    bool m_downloading = false;
    double m_progress = 0.0;
};

} // namespace quillon
