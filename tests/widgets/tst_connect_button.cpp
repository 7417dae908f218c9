#include "widgets/connect_button.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;

// The connect button animates only while someone can see it, and its frames scale drawings
// it made once instead of drawing the circles again.
class TestConnectButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void animatesOnlyWhileSeen_data();
    void animatesOnlyWhileSeen();
    void framesScaleTheCachedDrawing_data();
    void framesScaleTheCachedDrawing();
    void settledConnectedLookStopsAnimating();
};

namespace {

struct Window {
    QWidget window;
    ConnectButton *button;
    Window()
    {
        auto *column = new QVBoxLayout(&window);
        button = new ConnectButton(&window);
        button->setLabel(QStringLiteral("Disconnected"));
        column->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

} // namespace

void TestConnectButton::animatesOnlyWhileSeen_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window hidden") << "hide";
    QTest::newRow("window minimised") << "minimise";
    QTest::newRow("button hidden") << "hide-button";
}

void TestConnectButton::animatesOnlyWhileSeen()
{
    QFETCH(QString, how);
    Window w;
    QVERIFY(w.button->isAnimating());

    if (how == QLatin1String("hide")) {
        w.window.hide();
    } else if (how == QLatin1String("minimise")) {
        w.window.setWindowState(Qt::WindowMinimized);
    } else {
        w.button->hide();
    }
    QTRY_VERIFY(!w.button->isAnimating());

    if (how == QLatin1String("hide")) {
        w.window.show();
    } else if (how == QLatin1String("minimise")) {
        w.window.setWindowState(Qt::WindowNoState);
    } else {
        w.button->show();
    }
    QTRY_VERIFY(w.button->isAnimating());
}

void TestConnectButton::framesScaleTheCachedDrawing_data()
{
    QTest::addColumn<int>("look");
    QTest::newRow("disconnected") << int(ConnectButton::Look::Disconnected);
    QTest::newRow("connected") << int(ConnectButton::Look::Connected);
}

void TestConnectButton::framesScaleTheCachedDrawing()
{
    QFETCH(int, look);
    Window w;
    w.button->setLook(ConnectButton::Look(look));
    w.button->grab(); // the first frame draws the cache
    const int drawn = w.button->cacheDrawCount();
    QVERIFY(drawn > 0);

    // Frames of the animation only scale what was drawn.
    QImage first;
    QImage later;
    for (int frame = 0; frame < 6; ++frame) {
        QTest::qWait(60);
        later = w.button->grab().toImage();
        if (first.isNull())
            first = later;
    }
    QCOMPARE(w.button->cacheDrawCount(), drawn);
    QVERIFY(!later.isNull());

    // A new label is drawn once, then cached again.
    w.button->setLabel(QStringLiteral("Tap again"));
    w.button->grab();
    const int relabelled = w.button->cacheDrawCount();
    QVERIFY(relabelled > drawn);
    w.button->grab();
    QCOMPARE(w.button->cacheDrawCount(), relabelled);
}

void TestConnectButton::settledConnectedLookStopsAnimating()
{
    Window w;
    w.button->setLook(ConnectButton::Look::Connected);
    QVERIFY(w.button->isAnimating());
    // Grown in and shimmered once: nothing moves any more.
    QTRY_VERIFY_WITH_TIMEOUT(!w.button->isAnimating(), 20000);
    w.button->setLook(ConnectButton::Look::Disconnected);
    QVERIFY(w.button->isAnimating());
}

QTEST_MAIN(TestConnectButton)
#include "tst_connect_button.moc"
