#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

namespace quillon {

// What the application download page knows and does without a window: the addresses it
// reads when it opens, its tabs, the download buttons' checks and the personal iOS link.
// The page (AppDownloadPage) shows it and forwards the user's taps.
class AppDownloadPageState : public QObject {
    Q_OBJECT
public:
    static inline const QString kWindowsUrlKey = QStringLiteral("windows_down_url");
    static inline const QString kAndroidUrlKey = QStringLiteral("android_down_url");
    static inline const QString kMacosUrlKey = QStringLiteral("macos_down_url");
    static inline const QString kLinuxUrlKey = QStringLiteral("linux_down_url");
    static inline const QString kIosVersionKey = QStringLiteral("ios_download_version");
    static inline const QString kKivoraVersionKey = QStringLiteral("kivora_download_version");
    static inline const QString kIosBaseKey = QStringLiteral("iosXrayUrl");
    static inline const QString kIosTokenKey = QStringLiteral("ios_token");

    static inline const QString kDefaultWindowsUrl = QStringLiteral("https://www.vantrel.net/download/QuillonSetup.zip");
    static inline const QString kDefaultAndroidUrl = QStringLiteral("https://www.vantrel.net/download/quillon.apk");
    static inline const QString kDefaultMacosUrl = QStringLiteral("https://www.vantrel.net/download/Quillon.dmg");
    static inline const QString kDefaultLinuxUrl = QStringLiteral("https://www.vantrel.net/download/Quillon.AppImage");
    static inline const QString kDefaultIosBase = QStringLiteral("https://www.vantrel.net/app/ios/");

    static inline const QString kIosHelpPath = QStringLiteral("/Vantrel/help/iosxray.txt");
    static inline const QString kKivoraHelpPath = QStringLiteral("/Vantrel/help/kivora.txt");

    static inline const QString kKeyPrefix = QStringLiteral("network_acceleration.app_download.");
    static inline const QString kLinkUnavailableKey =
        QStringLiteral("network_acceleration.app_download.download.link_unavailable");
    static inline const QString kNotLoggedInKey = QStringLiteral("user_profile.not_logged_in");

    enum class Tab { Kivora, IOS, Android, MacOS, Windows, Linux, OtherDevices };
    struct TabInfo {
        Tab tab;
        QString label;      // a translation key, or the fixed text "Linux"
        bool labelIsKey;
        QString headingKey; // the content's heading
        QString event;      // logged each time the content is built
        QString icon;
    };

    enum class NoticeKind { Plain, Success, Warning };
    Q_ENUM(NoticeKind)

    struct Deps {
        std::function<bool()> isAuthenticated;
        // The signed-in user's id ("" when nobody is signed in).
        std::function<QString()> currentUserId;
        std::function<QCoro::Task<qint64>()> userIntId;
        std::function<void(const QString &name)> logEvent;
        // Hands an address to the system's browser; true when the system took it.
        std::function<bool(const QUrl &url)> openUrl;
        std::function<void(const QString &text)> setClipboard;
    };

    // The account service, the user number, the event log, the desktop and the clipboard;
    // or what a factory set by setDefaultDepsFactory gives (tests, the gallery).
    static Deps defaultDeps();
    static void setDefaultDepsFactory(std::function<Deps()> factory);

    explicit AppDownloadPageState(Deps deps = defaultDeps(), QObject *parent = nullptr);

    // Reads the addresses and the help versions (once, when the page opens) and empties the
    // iOS link.
    void _initializeApp();
    bool isInitialized() const { return m_initialized; }

    // The tabs in their order: six, or seven with the sibling application's first.
    QList<TabInfo> tabs() const;
    int tabCount() const { return m_initialized ? int(tabs().size()) : 0; }
    bool showsKivoraTab() const { return m_kivoraVersion > 0; }

    QString windowsUrl() const { return m_windowsUrl; }
    QString androidUrl() const { return m_androidUrl; }
    QString macosUrl() const { return m_macosUrl; }
    QString linuxUrl() const { return m_linuxUrl; }
    QString iosHelpUrl() const { return m_iosHelpUrl; }
    int iosHelpVersion() const { return m_iosVersion; }
    QString kivoraHelpUrl() const { return m_kivoraHelpUrl; }
    int kivoraHelpVersion() const { return m_kivoraVersion; }
    QString iosLink() const { return m_iosLink; }
    bool isBuildingLink() const { return m_buildingLink; }

    // Records that a tab's content was built.
    void logTabBuilt(Tab tab);

    // Whether an address may be copied or opened: an http or https address with a host.
    static bool isWebAddress(const QString &address);
    // True when the address may be used; else shows "link_unavailable".
    bool checkDownUrl(const QString &address);
    void copyDownUrl(const QString &address);
    void openDownUrl(const QString &address);
    // A text with every "{title}" replaced.
    static QString fillTitle(QString text, const QString &title);

    // The personal iOS link: the https base with the query keys uuid, token and indexnum,
    // each value percent-encoded; empty when the base is not an https address.
    static QString buildIosLink(const QString &base, const QString &uuid, const QString &token, qint64 number);
    // Asks for the terms (true: agreed); the page sets its dialog here.
    void setTermsDialog(std::function<QCoro::Task<bool>()> dialog) { m_termsDialog = std::move(dialog); }
    QCoro::Task<> _onViewIosLink();

Q_SIGNALS:
    // A notice for the bottom of the window: a translation key and how long it shows.
    void notice(const QString &key, int milliseconds, NoticeKind kind);
    // The iOS link was built: the page builds its tabs again.
    void linkChanged();

private:
    Deps m_deps;
    std::function<QCoro::Task<bool>()> m_termsDialog;
    bool m_initialized = false;
    QString m_windowsUrl;
    QString m_androidUrl;
    QString m_macosUrl;
    QString m_linuxUrl;
    QString m_iosHelpUrl;
    QString m_kivoraHelpUrl;
    int m_iosVersion = -1;
    int m_kivoraVersion = 0;
    QString m_iosLink;
    bool m_buildingLink = false;
};

} // namespace quillon
