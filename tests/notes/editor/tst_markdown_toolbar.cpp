#include "notes/editor/markdown_toolbar.h"

#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace quillon;

class TestMarkdownToolbar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fit_data();
    void fit();
    void rowAndMenuFollowWidth_data();
    void rowAndMenuFollowWidth();
    void buttonsAndEntriesFormat();
    void disabledChangesNothing();
};

void TestMarkdownToolbar::fit_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("inRow");
    QTest::addColumn<bool>("more");
    QTest::newRow("519") << 519 << 12 << true;
    QTest::newRow("520") << 520 << 13 << false;
    QTest::newRow("wide") << 2000 << 13 << false;
    QTest::newRow("40") << 40 << 1 << true;
    QTest::newRow("39") << 39 << 0 << true;
    QTest::newRow("0") << 0 << 0 << true;
}

void TestMarkdownToolbar::fit()
{
    QFETCH(int, width);
    QFETCH(int, inRow);
    QFETCH(bool, more);
    const auto fit = MarkdownToolbarLayout::fit(width);
    QCOMPARE(fit.inRow, inRow);
    QCOMPARE(fit.hasMore, more);
}

void TestMarkdownToolbar::rowAndMenuFollowWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("inRow");
    QTest::addColumn<QStringList>("menu");
    QTest::newRow("519") << 519 << 12 << QStringList{QStringLiteral("menu_table")};
    QTest::newRow("520") << 520 << 13 << QStringList{};
    QStringList all;
    for (const MarkdownFormat &format : MarkdownToolbarLayout::formats())
        all.append(QStringLiteral("menu_") + format.id);
    QTest::newRow("39") << 39 << 0 << all;
}

void TestMarkdownToolbar::rowAndMenuFollowWidth()
{
    QFETCH(int, width);
    QFETCH(int, inRow);
    QFETCH(QStringList, menu);
    MarkdownToolbar toolbar([](const QString &, const QString &) {}, true);
    toolbar.resize(width, 40);
    toolbar.show();
    QCOMPARE(toolbar.visibleButtons().size(), inRow);
    QCOMPARE(!toolbar.moreButton()->isHidden(), !menu.isEmpty());
    QStringList entries;
    for (QAction *action : toolbar.moreMenu()->actions())
        entries.append(action->objectName());
    QCOMPARE(entries, menu);
    QCOMPARE(toolbar.moreButton()->toolTip(), QStringLiteral("markdown.markdown_toolbar.more"));
}

void TestMarkdownToolbar::buttonsAndEntriesFormat()
{
    QList<QPair<QString, QString>> calls;
    MarkdownToolbar toolbar([&](const QString &prefix, const QString &suffix) { calls.append({prefix, suffix}); }, true);
    toolbar.resize(519, 40);
    toolbar.show();
    toolbar.visibleButtons().at(2)->click();
    QCOMPARE(toolbar.visibleButtons().at(2)->toolTip(), QStringLiteral("markdown.markdown_toolbar.bold"));
    toolbar.moreMenu()->actions().constFirst()->trigger();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0), qMakePair(QStringLiteral("**"), QStringLiteral("**")));
    QCOMPARE(calls.at(1), qMakePair(MarkdownToolbarLayout::kTableTemplate, QString()));
}

void TestMarkdownToolbar::disabledChangesNothing()
{
    int calls = 0;
    MarkdownToolbar toolbar([&](const QString &, const QString &) { ++calls; }, false);
    toolbar.resize(200, 40);
    toolbar.show();
    for (QToolButton *button : toolbar.visibleButtons()) {
        QVERIFY(!button->isEnabled());
        button->click();
    }
    for (QAction *entry : toolbar.moreMenu()->actions()) {
        QVERIFY(!entry->isEnabled());
        entry->trigger();
    }
    QCOMPARE(calls, 0);
    // Back in edit mode the menu's entries work again, also after a resize rebuilt them.
    toolbar.setFormatEnabled(true);
    toolbar.resize(100, 40);
    toolbar.moreMenu()->actions().constFirst()->trigger();
    QCOMPARE(calls, 1);
}

QTEST_MAIN(TestMarkdownToolbar)
#include "tst_markdown_toolbar.moc"
