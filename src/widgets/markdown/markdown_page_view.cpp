#include "widgets/markdown/markdown_page_view.h"

#include "core/platform/service_locator.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>

static void initMarkdownPageResources()
{
    Q_INIT_RESOURCE(markdown_page);
    Q_INIT_RESOURCE(markdown_view);
    Q_INIT_RESOURCE(markdown_vendor);
}

namespace quillon {

namespace {

QString cssColour(const QColor &colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

ThemeData MarkdownPageView::defaultTheme(bool dark)
{
    const ColorScheme scheme = ThemeGenerator::scheme(ThemeGenerator::kInitialScheme);
    return dark ? ThemeGenerator::dark(scheme) : ThemeGenerator::light(scheme);
}

MarkdownPageView::MarkdownPageView(QWidget *parent, QString themeFunction)
    : WebContentView(parent)
    , m_theme(defaultTheme(false))
    , m_themeFunction(std::move(themeFunction))
{
    initMarkdownPageResources();
    if (auto *themes = ServiceLocator::find<ThemeController>()) {
        m_theme = themes->currentTheme();
        connect(themes, &ThemeController::themeApplied, this, [this](ThemeMode, const ThemeData &theme) {
            if (!m_themeExplicit) {
                m_theme = theme;
                applyTheme();
            }
        });
    }
}

void MarkdownPageView::openMarkdownPage(const QUrl &url, const QString &logName, QObject *bridge)
{
    // The Markdown views' profile: in memory, every request outside the resources refused.
    PageSpec spec;
    spec.url = url;
    spec.logName = logName;
    spec.bridge = bridge;
    spec.background = m_theme.surface.isValid() ? m_theme.surface : QColor(Qt::white);
    spec.onLink = [this](const QUrl &link) { onLinkClicked(link); };
    openPage(std::move(spec));
}

void MarkdownPageView::setTheme(const ThemeData &theme)
{
    m_themeExplicit = true;
    m_theme = theme;
    applyTheme();
}

void MarkdownPageView::applyTheme()
{
    setPageBackground(m_theme.surface);
    if (!m_ready)
        return;
    runJavaScript(themeScript(m_themeFunction, m_theme));
}

bool MarkdownPageView::opensExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

void MarkdownPageView::onLinkClicked(const QUrl &url)
{
    Q_EMIT linkActivated(url);
    if (m_openLinksExternally && opensExternally(url))
        QDesktopServices::openUrl(url);
}

QString MarkdownPageView::themeScript(const QString &function, const ThemeData &theme)
{
    QJsonObject colours{
        {QStringLiteral("surface"), cssColour(theme.surface)},
        {QStringLiteral("on-surface"), cssColour(theme.onSurface)},
        {QStringLiteral("surface-variant"), cssColour(theme.surfaceVariant)},
        {QStringLiteral("on-surface-variant"), cssColour(theme.onSurfaceVariant)},
        {QStringLiteral("outline"), cssColour(theme.outline)},
        {QStringLiteral("primary"), cssColour(theme.primary)},
    };
    // Code frames take the theme's colours in the light theme and fixed ones in the dark.
    colours.insert(QStringLiteral("code-header"), theme.dark ? QString() : cssColour(theme.surfaceVariant.darker(108)));
    return QStringLiteral("%1(%2, %3)")
            .arg(function, theme.dark ? QStringLiteral("true") : QStringLiteral("false"),
                 QString::fromUtf8(QJsonDocument(colours).toJson(QJsonDocument::Compact)));
}

} // namespace quillon
