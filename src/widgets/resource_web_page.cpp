#include "widgets/resource_web_page.h"

namespace quillon {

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
