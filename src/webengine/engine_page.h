#pragma once

#include "widgets/web_content_view.h"

#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineProfile;

namespace quillon {

// The browser engine's side of WebContentView, built into a module of its own.
//
// One page of the application's own resources and nothing else: navigation away from it is
// refused (a clicked link is handed on instead), no window opens, script errors go to the
// log, and the right-click menu offers only copy and select all.
class EnginePageView : public QWebEngineView, public WebContentView::Page {
    Q_OBJECT

public:
    EnginePageView(QWidget *parent, const WebContentView::PageSpec &spec);

    QWidget *widget() override { return this; }
    void runJavaScript(const QString &script, const std::function<void(const QVariant &)> &done) override;
    void setBackgroundColor(const QColor &colour) override;
    QUrl url() const override { return QWebEngineView::url(); }

    // The profile every page shares: in memory only, and every request other than to the
    // application's resources (or inline data) is blocked.
    static QWebEngineProfile *profile();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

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
