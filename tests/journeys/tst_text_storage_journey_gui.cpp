// Text storage as a user meets it: text typed into a box of the grid, the window closed
// (which quits the app) right after, and at the next start the box holds the text.

#include "journey.h"

#include <QPlainTextEdit>

using namespace quillon::journeys;

namespace {

const QString kText = QStringLiteral("Shopping: bread, 2 apples\nCall the bank at 9");

QPlainTextEdit *firstBox()
{
    return named<QPlainTextEdit>(QStringLiteral("boxEditor"));
}

} // namespace

class TextStorageJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writeIntoABoxAndQuit();
    void theTextIsThereAtTheNextStart();
};

void TextStorageJourney::writeIntoABoxAndQuit()
{
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("text_storage")));
    QPlainTextEdit *box = firstBox();
    QVERIFY(box);
    QVERIFY(click(box));
    QTest::keyClicks(box, QStringLiteral("Shopping: bread, 2 apples"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral("Call the bank at 9"));
    QCOMPARE(box->toPlainText(), kText);
    // Leaving at once: what was typed last is written on the way out.
    closeWindow();
    QTRY_VERIFY(!window());
}

void TextStorageJourney::theTextIsThereAtTheNextStart()
{
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("text_storage")));
    QVERIFY(firstBox());
    QTRY_COMPARE(firstBox()->toPlainText(), kText);
}

QUILLON_JOURNEY_MAIN(TextStorageJourney)

#include "tst_text_storage_journey_gui.moc"
