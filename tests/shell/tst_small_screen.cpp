#include "shell_fixture.h"

#include "aichat/ui/ai_chat_page.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "shell/home/home_page.h"
#include "shell/home/main_window.h"
#include "widgets/faq_view.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace quillon;

namespace {

// Whether a user can get to the control: it lies within the window, or within a scroll area
// that can be scrolled to it.
bool reachable(QWidget *control, QWidget *window)
{
    for (QWidget *up = control->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea *>(up)) {
            return true;
        }
    }
    const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
    return window->rect().contains(inWindow);
}

QStringList unreachableControls(QWidget *window)
{
    QStringList out;
    for (QWidget *control : window->findChildren<QWidget *>()) {
        const bool interactive = qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                                 || qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control);
        if (!interactive || !control->isVisibleTo(window) || control->window() != window) {
            continue;
        }
        if (!reachable(control, window)) {
            const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
            out << QStringLiteral("%1 %2 at %3,%4 %5x%6")
                       .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName())
                       .arg(inWindow.x())
                       .arg(inWindow.y())
                       .arg(inWindow.width())
                       .arg(inWindow.height());
        }
    }
    return out;
}

} // namespace

// A laptop's 1366 x 768 screen is smaller than the window's usual minimum: the window fits
// it, and every page's controls can still be reached.
class TestSmallScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void minimumSize_data();
    void minimumSize();
    void windowFitsTheScreen();
};

void TestSmallScreen::minimumSize_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1050) << QMargins(1, 30, 1, 1) << QSize(992, 788);
    QTest::newRow("exactly enough") << QRect(0, 0, 994, 819) << QMargins(1, 30, 1, 1) << QSize(992, 788);
    QTest::newRow("laptop with a panel") << QRect(0, 27, 1366, 741) << QMargins(1, 30, 1, 1) << QSize(992, 710);
    QTest::newRow("narrow and short") << QRect(0, 0, 800, 600) << QMargins() << QSize(800, 600);
    QTest::newRow("no screen known") << QRect() << QMargins() << QSize(992, 788);
}

void TestSmallScreen::minimumSize()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, minimum);
    QCOMPARE(MainWindow::minimumSizeFor(available, frame), minimum);
}

void TestSmallScreen::windowFitsTheScreen()
{
    ShellFixture fixture;
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    if (screen->availableGeometry().height() >= MainWindow::kMinimumHeight + 40) {
        QSKIP("The screen is not smaller than the window's usual minimum");
    }
    // Every page a user can switch on, the Markdown editor's web view aside.
    AppSetting::setUserBoolConfig(QStringLiteral("show_privacy_calculator"), true);
    // The pages' remote texts come from a loopback port where nothing listens: each load
    // ends at once, refused, instead of looking up the maker's hosts.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(fakes::freeLoopbackPort());
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), nowhere);
    AppSetting::setUserStringConfig(FaqView::kHostKey, nowhere);
    // The chat page starts with its catalogue at hand, so no wait for the background service
    // outlives the window.
    AIChatPage::Hooks chatHooks = AIChatPage::defaultHooks();
    chatHooks.preloadMessageView = false;
    chatHooks.isBackgroundReady = [] { return true; };
    AIChatPage::setHooks(chatHooks);

    MainWindow window;
    HomePage *home = window.setUpHomePage();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = screen->availableGeometry();
    const QSize minimum = window.minimumSize();
    QVERIFY2(minimum.width() <= available.width() && minimum.height() <= available.height(),
             qPrintable(QStringLiteral("minimum %1x%2 on %3x%4")
                            .arg(minimum.width())
                            .arg(minimum.height())
                            .arg(available.width())
                            .arg(available.height())));
    window.resize(minimum);
    QTRY_COMPARE(window.size(), minimum);

    for (const RailEntry &entry : home->state()->railEntries()) {
        if (!entry.visible || entry.action != RailEntry::Action::SwitchPage || entry.target == 3) {
            continue;
        }
        home->state()->_clickToSwitchPage(entry.target);
        QTRY_VERIFY(home->currentPage() && home->currentPage()->isVisible());
        QCoreApplication::processEvents();
        const QStringList unreachable = unreachableControls(&window);
        QVERIFY2(unreachable.isEmpty(), qPrintable(QStringLiteral("page %1 (%2): %3")
                                                      .arg(entry.target)
                                                      .arg(entry.id, unreachable.join(QStringLiteral("; ")))));
    }
    // No load is left waiting when the window goes (its coroutine would never end).
    for (MarkdownContentWidget *content : window.findChildren<MarkdownContentWidget *>()) {
        QTRY_VERIFY_WITH_TIMEOUT(!content->isLoading(), 60000);
    }
}

// The offscreen platform is given one 1366 x 768 screen, as a laptop's.
int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) {
        const QJsonObject screen{{QStringLiteral("name"), QStringLiteral("Laptop")},
                                 {QStringLiteral("x"), 0},
                                 {QStringLiteral("y"), 0},
                                 {QStringLiteral("width"), 1366},
                                 {QStringLiteral("height"), 768},
                                 {QStringLiteral("logicalDpi"), 96},
                                 {QStringLiteral("logicalBpi"), 96},
                                 {QStringLiteral("dpr"), 1}};
        const QJsonObject config{{QStringLiteral("screens"), QJsonArray{screen}}};
        QFile file(dir.filePath(QStringLiteral("screens.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0) {
            qFatal("The offscreen screen configuration could not be written");
        }
        file.close();
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + file.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestSmallScreen test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_small_screen.moc"
