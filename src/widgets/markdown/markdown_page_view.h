#pragma once

#include "core/appearance/theme_controller.h"
#include "widgets/web_content_view.h"

#include <QString>
#include <QUrl>

namespace quillon {

// A web view showing one page of the Markdown views (the Markdown view's, the conversation
// view's), all of it from the application's own resources. It follows the registered
// ThemeController's theme unless a theme is set explicitly and hands it to the page; links
// are never followed inside the page: a click emits linkActivated, and http(s) and mailto
// addresses are handed to the system's browser or mail program (see setOpenLinksExternally).
class MarkdownPageView : public WebContentView {
    Q_OBJECT

public:
    void setTheme(const ThemeData &theme);
    // Whether a clicked http(s) or mailto link opens outside (default true). Other schemes
    // only emit linkActivated.
    void setOpenLinksExternally(bool open) { m_openLinksExternally = open; }
    static bool opensExternally(const QUrl &url);
    // The script that hands a theme's colours to a page of these views: `function` is the
    // page's setter, called with whether the theme is dark and the colours by CSS name.
    static QString themeScript(const QString &function, const ThemeData &theme);

    // True once the page has loaded and said it is ready.
    bool isReady() const { return m_ready; }

Q_SIGNALS:
    void linkActivated(const QUrl &url);

protected:
    // `themeFunction`: the page's setter of the theme (see themeScript).
    MarkdownPageView(QWidget *parent, QString themeFunction);

    // Opens the page at `url` with `bridge` offered to its scripts; their errors are logged
    // under `logName`.
    void openMarkdownPage(const QUrl &url, const QString &logName, QObject *bridge);
    // The page has said it is ready: scripts may reach it from now on.
    void markReady() { m_ready = true; }
    const ThemeData &theme() const { return m_theme; }
    // The page's background at once, its colours once it is ready.
    void applyTheme();
    static ThemeData defaultTheme(bool dark);

private:
    void onLinkClicked(const QUrl &url);

    ThemeData m_theme;
    bool m_themeExplicit = false;
    bool m_openLinksExternally = true;
    bool m_ready = false;
    QString m_themeFunction;
};

} // namespace quillon
