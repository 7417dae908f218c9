#include "webengine/engine_page.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace quillon {

namespace {

// Everything a page may load comes from the application's resources (or is inline data);
// any other request, a remote image of a Markdown text included, is refused.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        static const QStringList allowed{QStringLiteral("qrc"), QStringLiteral("data"), QStringLiteral("blob"),
                                         QStringLiteral("about")};
        if (!allowed.contains(info.requestUrl().scheme()))
            info.block(true);
    }
};

} // namespace

QWebEngineProfile *EnginePageView::profile()
{
    static QPointer<QWebEngineProfile> shared;
    if (!shared) {
        // No storage name: an in-memory profile that keeps nothing on disk.
        shared = new QWebEngineProfile(QCoreApplication::instance());
        shared->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        shared->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        shared->setUrlRequestInterceptor(new LocalOnlyInterceptor(shared));
        QWebEngineSettings *settings = shared->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    }
    return shared;
}

EnginePageView::EnginePageView(QWidget *parent, const WebContentView::PageSpec &spec)
    : QWebEngineView(parent)
{
    auto *page = new ResourceWebPage(profile(), this, spec.url, spec.onLink, spec.logName);
    setPage(page);
    setAcceptDrops(false);
    if (spec.bridge) {
        auto *channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("bridge"), spec.bridge);
        page->setWebChannel(channel);
    }
    if (spec.onLoadFinished)
        connect(this, &QWebEngineView::loadFinished, this, spec.onLoadFinished);
    page->setBackgroundColor(spec.background.isValid() ? spec.background : QColor(Qt::white));
    page->load(spec.url);
}

void EnginePageView::runJavaScript(const QString &script, const std::function<void(const QVariant &)> &done)
{
    if (done)
        page()->runJavaScript(script, done);
    else
        page()->runJavaScript(script);
}

void EnginePageView::setBackgroundColor(const QColor &colour)
{
    page()->setBackgroundColor(colour);
}

// Only what suits a text: copy the selection, select all.
void EnginePageView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(pageAction(QWebEnginePage::Copy));
    menu->addAction(pageAction(QWebEnginePage::SelectAll));
    menu->popup(event->globalPos());
}

ResourceWebPage::ResourceWebPage(QWebEngineProfile *profile, QObject *parent, QUrl pageUrl,
                                 std::function<void(const QUrl &)> onLink, QString logName)
    : QWebEnginePage(profile, parent), m_pageUrl(std::move(pageUrl)), m_onLink(std::move(onLink)),
      m_logName(std::move(logName))
{
}

bool ResourceWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame && url.adjusted(QUrl::RemoveFragment) == m_pageUrl)
        return true;
    if (type == NavigationTypeLinkClicked && m_onLink)
        m_onLink(url);
    return false;
}

void ResourceWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                               const QString &source)
{
    if (level == ErrorMessageLevel)
        qWarning("%s: %s (%s:%d)", qUtf8Printable(m_logName), qUtf8Printable(message), qUtf8Printable(source), line);
}

} // namespace quillon

namespace {

// A web view draws through Qt Quick, which by default composes through OpenGL, and then the
// whole window holding the view is composed through OpenGL too. Without a GPU render node,
// Mesa emulates OpenGL on the processor: every frame the page draws then costs the window's
// thread several milliseconds of composition and round trips to the X server. Qt Quick's own
// software renderer hands the same frames over as plain images. A choice made in the
// environment is left as it is.
void composeInSoftwareWithoutGpu()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    const bool forcedSoftware = qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0;
    const bool gpu =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    if (forcedSoftware || !gpu)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace

// The one entry point WebContentView looks up when it loads this module.
extern "C" quillon::WebContentView::Page *quillon_create_web_page(QWidget *parent,
                                                                  const quillon::WebContentView::PageSpec &spec)
{
    // Before the first view: the choice holds for every window made after it.
    static const bool chosen = (composeInSoftwareWithoutGpu(), true);
    Q_UNUSED(chosen);
    return new quillon::EnginePageView(parent, spec);
}
