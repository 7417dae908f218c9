// The calculator page: the stored count, the count menu and its event, the arrangement of
// the calculators, and keys driven through the widgets.
#include "core/account/backend_client.h"
#include "core/account/event_logging_service.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "notes/calculator/privacy_calculator_page.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

class TestCalculatorPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void storedCountChoosesTheCalculators_data();
    void storedCountChoosesTheCalculators();
    void menuStoresAndLogsTheCount();
    void arrangementFollowsTheCount_data();
    void arrangementFollowsTheCount();
    void keysDriveTheDisplay();
    void calculatorsAreIndependent();
    void keyboardPressesTheKeysOfTheFocusedCalculator();
    void keyLabelsFitNarrowKeys();

private:
    QList<UsageEvent> eventsNamed(const QString &name) const;

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<fakes::FakeBackend> m_backend;
};

void TestCalculatorPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    auto &logging = EventLoggingService::instance();
    logging.resetForTesting();
    logging.setTimingForTesting(600s, 2s); // nothing is sent while a case runs
    m_backend = std::make_unique<fakes::FakeBackend>();
    QVERIFY(m_backend->listen());
    BackendClientOptions options;
    options.baseUrl = m_backend->baseUrl();
    options.anonKey = m_backend->anonKey();
    testing::await(logging.initialize(std::make_shared<BackendClient>(options)));
}

void TestCalculatorPage::cleanup()
{
    EventLoggingService::instance().resetForTesting();
    m_backend.reset();
    m_settings.reset();
}

QList<UsageEvent> TestCalculatorPage::eventsNamed(const QString &name) const
{
    QList<UsageEvent> out;
    for (const UsageEvent &e : EventLoggingService::instance().queue()) {
        if (e.event_name == name)
            out.append(e);
    }
    return out;
}

void TestCalculatorPage::storedCountChoosesTheCalculators_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("nothing stored") << QVariant() << 2;
    QTest::newRow("0") << QVariant(0) << 1;
    QTest::newRow("negative") << QVariant(-3) << 1;
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("3") << QVariant(3) << 3;
    QTest::newRow("7") << QVariant(7) << 4;
    QTest::newRow("huge") << QVariant(qint64(1) << 40) << 4;
}

void TestCalculatorPage::storedCountChoosesTheCalculators()
{
    QFETCH(QVariant, stored);
    QFETCH(int, shown);
    if (stored.isValid())
        QVERIFY(AppSetting::setUserIntConfig(PrivacyCalculatorPage::kCountKey, stored.toLongLong()));
    PrivacyCalculatorPage page;
    page.resize(900, 700);
    page.show();
    QCOMPARE(page.calculators().size(), shown);
    int visible = 0;
    for (auto *c : page.findChildren<CalculatorWidgetWrapper *>())
        visible += c->isVisible() ? 1 : 0;
    QCOMPARE(visible, shown);
    QCOMPARE(eventsNamed(QStringLiteral("inPrivacyCalculator")).size(), 1);
    QVERIFY(!eventsNamed(QStringLiteral("inPrivacyCalculator")).first().parameters.has_value());
}

void TestCalculatorPage::menuStoresAndLogsTheCount()
{
    {
        PrivacyCalculatorPage page;
        QCOMPARE(page.menuButton()->toolTip(), QStringLiteral("选择计算器数量"));
        const QList<QAction *> actions = page.countMenu()->actions();
        QCOMPARE(actions.size(), 4);
        QStringList texts;
        for (QAction *a : actions)
            texts << a->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("显示1个"), QStringLiteral("显示2个"), QStringLiteral("显示3个"),
                                     QStringLiteral("显示4个")}));
        actions.at(2)->trigger();
        QCOMPARE(page.count(), 3);
        QCOMPARE(page.calculators().size(), 3);
        QCOMPARE(AppSetting::getUserIntConfig(PrivacyCalculatorPage::kCountKey, 0), 3);
        const QList<UsageEvent> changes = eventsNamed(QStringLiteral("changeCalculatorCount"));
        QCOMPARE(changes.size(), 1);
        const QJsonObject parameters = QJsonDocument::fromJson(changes.first().parameters.value().toUtf8()).object();
        QCOMPARE(parameters, (QJsonObject{{QStringLiteral("count"), 3}}));
        QVERIFY(parameters.value(QStringLiteral("count")).isDouble());
    }
    // Reopened, the page shows the stored count.
    PrivacyCalculatorPage again;
    QCOMPARE(again.calculators().size(), 3);
}

void TestCalculatorPage::arrangementFollowsTheCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QRect>>("cells"); // in units of half the width and half the height
    QTest::newRow("1") << 1 << QList<QRect>{{0, 0, 2, 2}};
    QTest::newRow("2") << 2 << QList<QRect>{{0, 0, 1, 2}, {1, 0, 1, 2}};
    QTest::newRow("3") << 3 << QList<QRect>{{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}};
    QTest::newRow("4") << 4 << QList<QRect>{{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
}

void TestCalculatorPage::arrangementFollowsTheCount()
{
    QFETCH(int, count);
    QFETCH(QList<QRect>, cells);
    PrivacyCalculatorPage page;
    page.resize(1000, 828); // 28 of header, 800 of calculators
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.chooseCount(count);
    QApplication::processEvents();
    const QList<CalculatorWidgetWrapper *> shown = page.calculators();
    QCOMPARE(shown.size(), cells.size());
    if (const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR"); !dir.isEmpty())
        page.grab().save(dir + QStringLiteral("/calculator_page_%1.png").arg(count));
    const QWidget *body = shown.first()->parentWidget();
    const int halfW = body->width() / 2;
    const int halfH = body->height() / 2;
    for (int i = 0; i < shown.size(); ++i) {
        const QRect g = shown[i]->geometry();
        const QRect want(cells[i].x() * halfW, cells[i].y() * halfH, cells[i].width() * halfW,
                         cells[i].height() * halfH);
        // Equal shares, give or take the rounding of odd sizes.
        QVERIFY2(qAbs(g.x() - want.x()) <= 2 && qAbs(g.y() - want.y()) <= 2 && qAbs(g.width() - want.width()) <= 2
                     && qAbs(g.height() - want.height()) <= 2,
                 qPrintable(QStringLiteral("calculator %1 at %2,%3 %4x%5")
                                .arg(i)
                                .arg(g.x())
                                .arg(g.y())
                                .arg(g.width())
                                .arg(g.height())));
    }
}

void TestCalculatorPage::keysDriveTheDisplay()
{
    PrivacyCalculatorPage page;
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    CalculatorWidgetWrapper *calc = page.calculators().first();
    QCOMPARE(calc->buttons().size(), 32);
    QCOMPARE(calc->display()->shownExpression(), QString());
    QCOMPARE(calc->display()->shownResult(), QStringLiteral("= 0"));
    for (const char *key : {"2", "+", "3", "×", "4", "="}) {
        CalculatorButton *b = calc->button(QString::fromUtf8(key));
        QVERIFY2(b, key);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QCOMPARE(calc->display()->expression(), QStringLiteral("2+3×4"));
    QCOMPARE(calc->display()->shownResult(), QStringLiteral("= 14.0"));
    // A long expression is cut with an ellipsis rather than overflowing.
    for (int i = 0; i < 200; ++i)
        calc->_onButtonPressed(QStringLiteral("7"));
    QVERIFY(calc->display()->shownExpression().endsWith(QChar(0x2026)));
    QVERIFY(calc->button(QStringLiteral("="))->isFunction());
    QVERIFY(!calc->button(QStringLiteral("×"))->isFunction());
}

void TestCalculatorPage::calculatorsAreIndependent()
{
    QVERIFY(AppSetting::setUserIntConfig(PrivacyCalculatorPage::kCountKey, 2));
    PrivacyCalculatorPage page;
    const auto shown = page.calculators();
    QCOMPARE(shown.size(), 2);
    shown[0]->_onButtonPressed(QStringLiteral("7"));
    shown[0]->_onButtonPressed(QStringLiteral("="));
    QCOMPARE(shown[0]->state().lastAnswer(), QStringLiteral("7.0"));
    QCOMPARE(shown[1]->state().lastAnswer(), QStringLiteral("0"));
    QCOMPARE(shown[1]->state().expression(), QString());
    // A smaller count and back keeps what the calculators hold.
    page.chooseCount(1);
    page.chooseCount(2);
    QCOMPARE(page.calculators().at(0)->state().expression(), QStringLiteral("7"));
}

// Typing presses the matching key of the focused calculator, exactly as a click on it would.
void TestCalculatorPage::keyboardPressesTheKeysOfTheFocusedCalculator()
{
    QVERIFY(AppSetting::setUserIntConfig(PrivacyCalculatorPage::kCountKey, 2));
    QWidget window;
    auto *page = new PrivacyCalculatorPage(&window);
    window.resize(900, 700);
    page->resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto shown = page->calculators();
    QCOMPARE(shown.size(), 2);
    CalculatorWidgetWrapper *first = shown[0];
    CalculatorWidgetWrapper *second = shown[1];
    // The page opens ready for typing into its first calculator.
    QTRY_COMPARE(QApplication::focusWidget(), first);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
    QTest::mouseClick(first->button(QStringLiteral("x!")), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Equal);
    QCOMPARE(first->display()->shownResult(), QStringLiteral("= 120.0"));

    // A click on a key of another calculator makes that one take the keyboard.
    QTest::mouseClick(second->button(QStringLiteral("AC")), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), second);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2+3*4"));
    QCOMPARE(second->display()->expression(), QStringLiteral("2+3×4"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(second->display()->shownResult(), QStringLiteral("= 14.0"));
    QCOMPARE(first->display()->shownResult(), QStringLiteral("= 120.0"));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-(1.5/3)"));
    QCOMPARE(second->display()->expression(), QStringLiteral("2+3×4-(1.5/3)"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(second->display()->shownResult(), QStringLiteral("= 13.5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace); // DEL
    QCOMPARE(second->display()->expression(), QStringLiteral("2+3×4-(1.5/3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // AC
    QCOMPARE(second->display()->expression(), QString());
    QCOMPARE(second->display()->shownResult(), QStringLiteral("= 0"));
    // Keys without a calculator key do nothing.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a^!"));
    QCOMPARE(second->display()->expression(), QString());
}

void TestCalculatorPage::keyLabelsFitNarrowKeys()
{
    CalculatorButton key(QStringLiteral("Ans"), true);
    key.resize(120, 60);
    QCOMPARE(key.labelPixelSize(), 20.0);
    key.resize(24, 60);
    QVERIFY(key.labelPixelSize() < 20.0);
    QFont f = key.font();
    f.setBold(true);
    f.setPixelSize(int(key.labelPixelSize()));
    QVERIFY(QFontMetrics(f).horizontalAdvance(key.label()) <= 24);
}

QTEST_MAIN(TestCalculatorPage)
#include "tst_calculator_page.moc"
