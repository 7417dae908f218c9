// The first-frame gate opens right after the window's first paint: start-up work that waits
// for it must not sit out the no-frame fallback because the paint went to child widgets.

#include "shell/home/first_frame.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>

using namespace quillon;
using namespace std::chrono_literals;

class TestFirstFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensAfterTheFirstPaint_data();
    void opensAfterTheFirstPaint();
    void workRunsInOrderAndAtOnceAfterwards();
};

void TestFirstFrame::opensAfterTheFirstPaint_data()
{
    QTest::addColumn<bool>("coveredByOpaqueChild");
    QTest::newRow("window paints itself") << false;
    // Like the main window: its content covers all of it, so only the children are painted.
    QTest::newRow("window covered by an opaque child") << true;
}

void TestFirstFrame::opensAfterTheFirstPaint()
{
    QFETCH(bool, coveredByOpaqueChild);
    // A fallback far beyond the test's wait: only the paint itself can open the gate.
    FirstFrame gate(10min);
    QWidget window;
    window.resize(320, 200);
    if (coveredByOpaqueChild) {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *content = new QLabel(QStringLiteral("content"), &window);
        content->setAutoFillBackground(true);
        content->setAttribute(Qt::WA_OpaquePaintEvent);
        layout->addWidget(content);
    }
    int ran = 0;
    gate.run([&ran] { ++ran; });
    gate.watch(&window);
    QCOMPARE(ran, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(gate.isDrawn(), 10000);
    QCOMPARE(ran, 1);
}

void TestFirstFrame::workRunsInOrderAndAtOnceAfterwards()
{
    FirstFrame gate(10min);
    QWidget window;
    window.resize(200, 100);
    QStringList order;
    gate.run([&order] { order << QStringLiteral("first"); });
    gate.run([&order] { order << QStringLiteral("second"); });
    gate.watch(&window);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(gate.isDrawn(), 10000);
    QCOMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    gate.run([&order] { order << QStringLiteral("later"); });
    QCOMPARE(order.size(), 3);
}

QTEST_MAIN(TestFirstFrame)
#include "tst_first_frame.moc"
