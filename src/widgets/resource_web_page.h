#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace quillon {

// A web page that shows one page of the app's own resources and nothing else: navigation
// away from it is refused (a clicked link is handed to `onLink` instead), no window opens,
// and script errors go to the log under `logName`.
class ResourceWebPage : public QWebEnginePage {
public:
    ResourceWebPage(QWebEngineProfile *profile, QObject *parent, QUrl pageUrl, std::function<void(const QUrl &)> onLink,
                    QString logName);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    QUrl m_pageUrl;
    std::function<void(const QUrl &)> m_onLink;
    QString m_logName;
};

} // namespace quillon
