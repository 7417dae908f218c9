#include "widgets/web_content_view.h"

#include <ctime>

#include "core/platform/quillon_module.h"

#include <QCoreApplication>
#include <QDebug>
#include <QOpenGLContext>
#include <QVBoxLayout>

// Qt's own setter of the context every OpenGL user shares textures with; the browser engine
// composites through it.
void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace quillon {

namespace {

bool g_loaded = false;

// The context the engine shares its frames with must exist before the engine is loaded;
// made here, on first use, rather than by the engine at start.
QtMessageHandler g_previousHandler = nullptr;

// Qt warns that the sharing attribute belongs before the application object: that is where
// it would make Qt create the context at start, which is what waiting avoids.
void dropLateAttributeWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

void prepareSharedContext()
{
    g_previousHandler = qInstallMessageHandler(dropLateAttributeWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(g_previousHandler);
    if (QOpenGLContext::globalShareContext())
        return;
    // As the engine itself would: set even when it cannot be created (no OpenGL on the
    // platform), for the engine reads it unguarded and then composites in software.
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

#ifndef QUILLON_WEBENGINE_MODULE
#define QUILLON_WEBENGINE_MODULE nullptr
#endif

} // namespace

WebContentView::WebContentView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// The page is our child and goes with us.
WebContentView::~WebContentView() = default;

bool WebContentView::engineLoaded()
{
    return g_loaded;
}

WebContentView::PageFactory WebContentView::pageFactory()
{
    static PageFactory factory = [] () -> PageFactory {
        prepareSharedContext();
        QString error;
        auto make = reinterpret_cast<PageFactory>(loadModuleEntry(
            QUILLON_WEBENGINE_MODULE, QStringLiteral("libquillon_webengine.so"), "quillon_create_web_page", &error));
        if (!make) {
            qWarning().noquote() << "The web views cannot be shown:" << error;
            return nullptr;
        }
        g_loaded = true;
        return make;
    }();
    return factory;
}

void WebContentView::openPage(PageSpec spec)
{
    if (m_page)
        return;
    PageFactory make = pageFactory();
    if (!make)
        return;
    auto loaded = std::move(spec.onLoadFinished);
    spec.onLoadFinished = [this, loaded](bool ok) {
        if (loaded)
            loaded(ok);
        Q_EMIT loadFinished(ok);
    };
    m_page = make(this, spec);
    QWidget *widget = m_page->widget();
    layout()->addWidget(widget);
    setFocusProxy(widget);
}

void WebContentView::runJavaScript(const QString &script, std::function<void(const QVariant &)> done)
{
    if (m_page)
        m_page->runJavaScript(script, done);
}

QUrl WebContentView::url() const
{
    return m_page ? m_page->url() : QUrl();
}

void WebContentView::setPageBackground(const QColor &colour)
{
    if (m_page)
        m_page->setBackgroundColor(colour);
}

double WebContentView::threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace quillon
