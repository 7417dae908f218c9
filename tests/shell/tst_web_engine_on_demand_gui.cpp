// The browser engine and OpenGL wait for the first web view: the window with its first
// screen loads neither, and the first Markdown view (and the conversation view after it)
// loads them and renders formulas and code as before.

#include "shell_fixture.h"

#include "aichat/ui/chat_message_view.h"
#include "core/appearance/theme_controller.h"
#include "fakes/web_view_support.h"
#include "shell/home/home_page.h"
#include "widgets/markdown/markdown_view.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QWindow>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using quillon::testing::js;
using quillon::testing::waitUntil;

namespace {

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Mesa draws OpenGL on the processor unless the machine has a GPU render node.
bool softwareOpenGlOnly()
{
    return QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

const QString kFormulaAndCode = QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$\n\n```python\nprint('hi')\n```\n");

} // namespace

class TestWebEngineOnDemand : public QObject {
    Q_OBJECT

public:
    static void initMain() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }

private Q_SLOTS:
    void firstScreenLoadsNoEngine();
    void firstWebViewLoadsItAndRenders();
    void conversationViewRendersToo();
};

void TestWebEngineOnDemand::firstScreenLoadsNoEngine()
{
    ShellFixture fixture;
    ThemeController theme;
    ServiceLocator::put(&theme);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new HomePage(&window));
    window.resize(1100, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    QVERIFY(!WebContentView::engineLoaded());
    QVERIFY(!mapped("libQt6WebEngineCore"));
    QVERIFY(!mapped("libLLVM"));
    QVERIFY(!QOpenGLContext::globalShareContext());
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
}

void TestWebEngineOnDemand::firstWebViewLoadsItAndRenders()
{
    MarkdownView view;
    view.resize(600, 400);
    view.show();
    view.setMarkdown(kFormulaAndCode);
    QVERIFY(waitUntil([&] { return view.isUpToDate(); }, 30000));
    QVERIFY(quillon::testing::waitFormulasSettled(view));

    QVERIFY(WebContentView::engineLoaded());
    QVERIFY(mapped("libQt6WebEngineCore"));
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 1);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('code.hljs').length")).toInt(), 1);
    // Without a GPU, a window composed through OpenGL is composed on the processor by an
    // OpenGL emulation at every frame the page draws, several milliseconds of the window's
    // thread each: the window stays a plain raster one.
    if (softwareOpenGlOnly())
        QCOMPARE(view.window()->windowHandle()->surfaceType(), QSurface::RasterSurface);
}

void TestWebEngineOnDemand::conversationViewRendersToo()
{
    ChatMessageView view;
    view.resize(600, 400);
    view.show();
    view.setMessages({{QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("A formula?"), false},
                      {QStringLiteral("assistant"), QStringLiteral("AI"), kFormulaAndCode, false}},
                     -1, false, false);
    QVERIFY(waitUntil([&] { return view.isUpToDate() && view.shownCount() == 2; }, 30000));
    // Rows are typeset as they come into sight.
    QVERIFY(waitUntil([&] {
        return js(view, QStringLiteral("document.querySelectorAll('.msg.assistant .katex').length")).toInt() == 1
            && js(view, QStringLiteral("document.querySelectorAll('.msg.assistant code.hljs').length")).toInt() == 1;
    }, 20000));
}

QTEST_MAIN(TestWebEngineOnDemand)
#include "tst_web_engine_on_demand_gui.moc"
