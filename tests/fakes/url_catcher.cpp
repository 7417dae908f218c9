#include "fakes/url_catcher.h"

#include <QDesktopServices>

namespace quillon::testing {

UrlCatcher::UrlCatcher()
    : m_schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("smb"),
                QStringLiteral("ftp"), QStringLiteral("javascript")}
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCatcher::open(const QUrl &url)
{
    urls.append(url);
}

} // namespace quillon::testing
