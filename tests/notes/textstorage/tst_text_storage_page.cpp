// The text storage page and its grid on a private notebook folder, with the boxes' 500 ms
// timers on a clock the test advances: folders through their dialogs, the grid size, the
// boxes' saves, copy, paste and clear, and the failures. Texts are compared as their keys
// (no translations are loaded).
#include "core/notebook/notebook_fixture.h"
#include "notes/manual_debounce_timers.h"

#include "core/settings/app_setting.h"
#include "notes/textstorage/text_list_widget.h"
#include "notes/textstorage/text_storage_page.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace quillon;
using namespace quillon::testing;

namespace {

const QString kCategoryExists = QStringLiteral("text_storage.category_exists");

} // namespace

class TestTextStoragePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstOpeningShowsDefault();
    void addingAFolder_data();
    void addingAFolder();
    void blankNameKeepsTheAddDialogOpen();
    void renamingAFolder_data();
    void renamingAFolder();
    void tabMenuOpensTheDialogs();
    void deletingAFolder();
    void deletingTheOnlyFolderLeavesAnEmptyDefault();
    void smallerGridHidesBoxesWithoutLosingThem();
    void gridWithoutBoxes_data();
    void gridWithoutBoxes();
    void oversizedCountsAreTheLargestOffered();
    void eachBoxSavesAfterItsOwnPause();
    void leavingWritesPendingEdits();
    void anotherFolderOrSizeWritesPendingEditsFirst();
    void boxesOutOfViewShowTheirOwnFolder();
    void pasteCopyAndClear();
    void undoBringsBackAClearedOrPastedOverText();
    void onlyTheFocusedBoxDrawsACursor();
    void savesLandInTheFirstNotebook();
    void failedLoadsOfferRetry();

private:
    void open();
    QString type(int position, const QString &text);
    // The stored texts of a folder by position, read through a connection of its own.
    QMap<int, QString> stored(const QString &folder);
    QString folderId(const QString &folder);
    OverlayDialog *dialog() const { return OverlayDialog::topDialog(m_window.get()); }
    QPushButton *dialogButton(const QString &key) const;
    QString noticeText() const;
    void addFolderRow(const QString &name);

    std::unique_ptr<NotebookFixture> m_notebooks;
    std::unique_ptr<ManualDebounceTimers> m_timers;
    std::unique_ptr<QWidget> m_window;
    TextStoragePage *m_page = nullptr;
};

void TestTextStoragePage::init()
{
    m_notebooks = std::make_unique<NotebookFixture>();
    m_timers = std::make_unique<ManualDebounceTimers>();
    QGuiApplication::clipboard()->clear();
}

void TestTextStoragePage::cleanup()
{
    m_page = nullptr;
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_timers.reset();
    m_notebooks->db.closeCurrentDatabase();
    m_notebooks.reset();
}

void TestTextStoragePage::open()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 760);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new TextStoragePage(&m_notebooks->db, m_timers->factory(), m_window.get());
    layout->addWidget(m_page);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QString TestTextStoragePage::type(int position, const QString &text)
{
    TextBox *box = m_page->grid()->box(position);
    if (!box) {
        return {};
    }
    box->editor()->setFocus();
    QTest::keyClicks(box->editor(), text);
    return box->editor()->toPlainText();
}

QString TestTextStoragePage::folderId(const QString &folder)
{
    SideConnection side(m_notebooks->file(QStringLiteral("Default")));
    return side.scalar(QStringLiteral("SELECT id FROM txtfolder WHERE name = ?"), {folder}).toString();
}

QMap<int, QString> TestTextStoragePage::stored(const QString &folder)
{
    const QString id = folderId(folder);
    QMap<int, QString> texts;
    SideConnection side(m_notebooks->file(QStringLiteral("Default")));
    const int count = side.scalar(QStringLiteral("SELECT COUNT(*) FROM txtitems WHERE folder_id = ?"), {id}).toInt();
    for (int p = 0, found = 0; found < count && p < 10000; ++p) {
        const QVariant content = side.scalar(
                QStringLiteral("SELECT content FROM txtitems WHERE folder_id = ? AND position = ?"), {id, p});
        if (content.isValid()) {
            texts.insert(p, content.toString());
            ++found;
        }
    }
    return texts;
}

void TestTextStoragePage::addFolderRow(const QString &name)
{
    TextStorageDatabase(&m_notebooks->db).forLoad().createTxtFolder(name);
}

QPushButton *TestTextStoragePage::dialogButton(const QString &key) const
{
    OverlayDialog *top = dialog();
    if (!top) {
        return nullptr;
    }
    for (QPushButton *button : top->findChildren<QPushButton *>()) {
        if (button->text() == key) {
            return button;
        }
    }
    return nullptr;
}

QString TestTextStoragePage::noticeText() const
{
    Snackbar *bar = Snackbar::current(m_window.get());
    return bar ? bar->text() : QString();
}

void TestTextStoragePage::firstOpeningShowsDefault()
{
    open();
    QVERIFY(!m_page->showsLoading());
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
    QCOMPARE(m_page->tabBar()->count(), 1);
    QCOMPARE(m_page->tabBar()->tabText(0), QStringLiteral("Default"));
    QVERIFY(!folderId(QStringLiteral("Default")).isEmpty());
    QVERIFY(m_page->grid());
    QCOMPARE(m_page->grid()->state()->boxCount(), 20);
    QCOMPARE(m_page->grid()->box(19)->findChild<QLabel *>(QStringLiteral("boxLabel"))->text(), QStringLiteral("20"));
    // Showing the boxes saved nothing.
    QVERIFY(stored(QStringLiteral("Default")).isEmpty());
    QCOMPARE(m_timers->pending(), 0);
}

void TestTextStoragePage::addingAFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QString>("notice");
    QTest::newRow("existing name") << "Default" << QStringList{"Default"} << kCategoryExists;
    QTest::newRow("existing name with blanks") << "  Default " << QStringList{"Default"} << kCategoryExists;
    QTest::newRow("other letter case") << "default" << QStringList{"Default", "default"} << QString();
    QTest::newRow("new, trimmed") << "  Work " << QStringList{"Default", "Work"} << QString();
}

void TestTextStoragePage::addingAFolder()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, tabs);
    QFETCH(QString, notice);
    open();
    m_page->addButton()->click();
    QVERIFY(dialog());
    auto *field = dialog()->findChild<QLineEdit *>(QStringLiteral("categoryName"));
    QVERIFY(field);
    QCOMPARE(field->placeholderText(), QStringLiteral("text_storage.enter_category_name"));
    field->setText(typed);
    dialogButton(QStringLiteral("text_storage.ok"))->click();
    QTRY_VERIFY(!dialog());
    // The page goes on once the dialog's end has reached it, on a later turn of the loop.
    QTRY_COMPARE(m_page->state()->names(), tabs);
    QTRY_COMPARE(noticeText(), notice);
    QStringList tabTexts;
    for (int i = 0; i < m_page->tabBar()->count(); ++i) {
        tabTexts << m_page->tabBar()->tabText(i);
    }
    QCOMPARE(tabTexts, tabs);
    // A new folder is selected, at the end of the tabs, and its grid shows it.
    QCOMPARE(m_page->tabBar()->currentIndex(), tabs.size() - 1);
    QCOMPARE(m_page->grid()->state()->folderName(), tabs.last());
    SideConnection side(m_notebooks->file(QStringLiteral("Default")));
    QCOMPARE(side.count(QStringLiteral("txtfolder")), qint64(tabs.size()));
}

void TestTextStoragePage::blankNameKeepsTheAddDialogOpen()
{
    open();
    m_page->_createNewTab();
    QVERIFY(dialog());
    dialog()->findChild<QLineEdit *>(QStringLiteral("categoryName"))->setText(QStringLiteral("   "));
    dialogButton(QStringLiteral("text_storage.ok"))->click();
    QTest::qWait(50);
    QVERIFY(dialog());
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
    dialogButton(QStringLiteral("text_storage.cancel"))->click();
    QTRY_VERIFY(!dialog());
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
}

void TestTextStoragePage::renamingAFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("notice");
    const QStringList before{"Alpha", "Default", "Work"};
    QTest::newRow("itself") << "Work" << before << 2 << QString();
    QTest::newRow("itself with blanks") << " Work  " << before << 2 << QString();
    QTest::newRow("empty") << "" << before << 2 << QString();
    QTest::newRow("blanks") << "   " << before << 2 << QString();
    QTest::newRow("another folder") << "Default" << before << 2 << kCategoryExists;
    // The tabs come back in name order with the first selected.
    QTest::newRow("new name") << " Archive " << QStringList{"Alpha", "Archive", "Default"} << 0 << QString();
}

void TestTextStoragePage::renamingAFolder()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, tabs);
    QFETCH(int, selected);
    QFETCH(QString, notice);
    // A new notebook holds the folder "Default" already.
    addFolderRow(QStringLiteral("Work"));
    addFolderRow(QStringLiteral("Alpha"));
    const QString workId = folderId(QStringLiteral("Work"));
    open();
    QCOMPARE(m_page->state()->names(), (QStringList{"Alpha", "Default", "Work"}));
    m_page->tabBar()->setCurrentIndex(2);
    QCOMPARE(m_page->grid()->state()->folderName(), QStringLiteral("Work"));
    type(0, QStringLiteral("kept"));

    m_page->_renameTab(QStringLiteral("Work"));
    QVERIFY(dialog());
    auto *field = dialog()->findChild<QLineEdit *>(QStringLiteral("categoryName"));
    QCOMPARE(field->text(), QStringLiteral("Work"));
    field->setText(typed);
    dialogButton(QStringLiteral("text_storage.ok"))->click();
    QTRY_VERIFY(!dialog());

    QTRY_COMPARE(m_page->state()->names(), tabs);
    QTRY_COMPARE(noticeText(), notice);
    QCOMPARE(m_page->tabBar()->count(), tabs.size());
    QCOMPARE(m_page->tabBar()->currentIndex(), selected);
    QCOMPARE(m_page->grid()->state()->folderName(), tabs.at(selected));
    // The folder keeps its id and its texts under any name.
    const QString name = tabs.contains(QStringLiteral("Work")) ? QStringLiteral("Work") : QStringLiteral("Archive");
    QCOMPARE(folderId(name), workId);
    m_timers->advance(500);
    QCOMPARE(stored(name).value(0), QStringLiteral("kept"));
}

void TestTextStoragePage::tabMenuOpensTheDialogs()
{
    open();
    QMenu *menu = m_page->_showTabContextMenu(QStringLiteral("Default"), m_page->mapToGlobal(QPoint(40, 80)));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("text_storage.actions.rename"));
    menu->actions().at(0)->trigger();
    menu->close();
    QTRY_VERIFY(dialog());
    QCOMPARE(dialog()->objectName(), QStringLiteral("renameCategoryDialog"));
    dialogButton(QStringLiteral("text_storage.cancel"))->click();
    QTRY_VERIFY(!dialog());

    menu = m_page->_showTabContextMenu(QStringLiteral("Default"), m_page->mapToGlobal(QPoint(40, 80)));
    menu->actions().at(1)->trigger();
    menu->close();
    QTRY_VERIFY(dialog());
    QVERIFY(dialogButton(QStringLiteral("text_storage.actions.delete")));
    dialogButton(QStringLiteral("text_storage.cancel"))->click();
    QTRY_VERIFY(!dialog());
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});

    // A double click on a tab opens the rename dialog for its folder.
    QTest::mouseDClick(m_page->tabBar(), Qt::LeftButton, {}, m_page->tabBar()->tabRect(0).center());
    QTRY_VERIFY(dialog());
    QCOMPARE(dialog()->objectName(), QStringLiteral("renameCategoryDialog"));
    QCOMPARE(dialog()->findChild<QLineEdit *>(QStringLiteral("categoryName"))->text(), QStringLiteral("Default"));
    dialogButton(QStringLiteral("text_storage.cancel"))->click();
    QTRY_VERIFY(!dialog());
}

void TestTextStoragePage::deletingAFolder()
{
    addFolderRow(QStringLiteral("Work"));
    open();
    m_page->tabBar()->setCurrentIndex(1);
    type(2, QStringLiteral("going"));
    m_timers->advance(500);
    QCOMPARE(stored(QStringLiteral("Work")).value(2), QStringLiteral("going"));

    // Dismissing the confirmation keeps the folder.
    m_page->_deleteTab(QStringLiteral("Work"));
    QVERIFY(dialog());
    dialog()->reject();
    QTRY_VERIFY(!dialog());
    QCOMPARE(m_page->state()->names(), (QStringList{"Default", "Work"}));

    // An edit still waiting is written before the folder goes, so it leaves no item behind.
    type(3, QStringLiteral("typed just before"));
    m_page->_deleteTab(QStringLiteral("Work"));
    dialogButton(QStringLiteral("text_storage.actions.delete"))->click();
    QTRY_VERIFY(!dialog());
    QTRY_COMPARE(m_page->state()->names(), QStringList{"Default"});
    QCOMPARE(m_page->tabBar()->currentIndex(), 0);
    QCOMPARE(m_page->grid()->state()->folderName(), QStringLiteral("Default"));
    m_timers->advance(1000);
    SideConnection side(m_notebooks->file(QStringLiteral("Default")));
    QCOMPARE(side.count(QStringLiteral("txtitems")), qint64(0));
    QCOMPARE(side.count(QStringLiteral("txtfolder")), qint64(1));

    // A name the page does not map any more changes nothing.
    m_page->state()->removeFolder(QStringLiteral("Work"));
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
}

void TestTextStoragePage::deletingTheOnlyFolderLeavesAnEmptyDefault()
{
    open();
    const QString oldId = folderId(QStringLiteral("Default"));
    type(0, QStringLiteral("old text"));
    m_timers->advance(500);
    m_page->_deleteTab(QStringLiteral("Default"));
    dialogButton(QStringLiteral("text_storage.actions.delete"))->click();
    QTRY_VERIFY(!dialog());
    QTRY_VERIFY(m_page->state()->idOf(QStringLiteral("Default")) != oldId);
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
    const QString newId = folderId(QStringLiteral("Default"));
    QVERIFY(!newId.isEmpty());
    QVERIFY(newId != oldId);
    QCOMPARE(m_page->state()->idOf(QStringLiteral("Default")), newId);
    QVERIFY(stored(QStringLiteral("Default")).isEmpty());
    QCOMPARE(m_page->grid()->box(0)->editor()->toPlainText(), QString());
    SideConnection side(m_notebooks->file(QStringLiteral("Default")));
    QCOMPARE(side.count(QStringLiteral("txtitems")), qint64(0));
}

void TestTextStoragePage::smallerGridHidesBoxesWithoutLosingThem()
{
    DatabaseService &db = TextStorageDatabase(&m_notebooks->db).current();
    const QString id = folderId(QStringLiteral("Default"));
    for (int p = 0; p < 20; ++p) {
        db.saveTxtItem(id, p, QStringLiteral("text %1").arg(p + 1));
    }
    open();
    TextListWidget *grid = m_page->grid();
    const auto cellOf = [grid](int position) {
        const QRect r = grid->box(position)->geometry();
        const int pitch = grid->boxSide() + TextListWidget::kSpacing;
        return QPoint(r.x() / pitch, r.y() / pitch);
    };
    QCOMPARE(cellOf(5), QPoint(1, 1));
    QCOMPARE(grid->box(5)->width(), grid->box(5)->height()); // square

    m_page->_showSettingsDialog();
    auto *sizes = qobject_cast<TextGridSizeDialog *>(dialog());
    QVERIFY(sizes);
    QCOMPARE(sizes->rowSlider()->value(), 5);
    QCOMPARE(sizes->columnSlider()->value(), 4);
    QCOMPARE(sizes->rowSlider()->maximum(), 100);
    QCOMPARE(sizes->columnSlider()->maximum(), 10);
    sizes->rowSlider()->setValue(3);
    sizes->columnSlider()->setValue(3);
    dialogButton(QStringLiteral("text_storage.save"))->click();
    QTRY_VERIFY(!dialog());
    QTRY_COMPARE(grid->state()->boxCount(), 9);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("txt_row_count"), 0), 3);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("txt_col_count"), 0), 3);
    QCOMPARE(grid->state()->boxCount(), 9);
    QVERIFY(!grid->box(9));
    QCOMPARE(cellOf(5), QPoint(2, 1)); // box 6 reflows to the third column
    QCOMPARE(grid->box(8)->editor()->toPlainText(), QStringLiteral("text 9"));
    QCOMPARE(stored(QStringLiteral("Default")).size(), 20);

    // Cancel changes nothing.
    m_page->_showSettingsDialog();
    qobject_cast<TextGridSizeDialog *>(dialog())->rowSlider()->setValue(50);
    dialogButton(QStringLiteral("text_storage.cancel"))->click();
    QTRY_VERIFY(!dialog());
    QCOMPARE(grid->state()->rows(), 3);

    m_page->_showSettingsDialog();
    sizes = qobject_cast<TextGridSizeDialog *>(dialog());
    sizes->rowSlider()->setValue(5);
    sizes->columnSlider()->setValue(4);
    dialogButton(QStringLiteral("text_storage.save"))->click();
    QTRY_VERIFY(!dialog());
    QTRY_COMPARE(grid->state()->boxCount(), 20);
    for (int p = 9; p < 20; ++p) {
        QCOMPARE(grid->box(p)->editor()->toPlainText(), QStringLiteral("text %1").arg(p + 1));
    }
    QCOMPARE(m_timers->pending(), 0);
}

void TestTextStoragePage::gridWithoutBoxes_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::newRow("rows 0") << 0 << 4;
    QTest::newRow("columns 0") << 5 << 0;
    QTest::newRow("negative") << -3 << 4;
}

void TestTextStoragePage::gridWithoutBoxes()
{
    QFETCH(int, rows);
    QFETCH(int, columns);
    AppSetting::setUserIntConfig(QStringLiteral("txt_row_count"), rows);
    AppSetting::setUserIntConfig(QStringLiteral("txt_col_count"), columns);
    open();
    TextListWidget *grid = m_page->grid();
    QCOMPARE(grid->state()->view(), TextListState::View::Empty);
    QCOMPARE(grid->messageLine()->text(), QStringLiteral("text_storage.cannot_load_content"));
    QVERIFY(grid->messageLine()->isVisible());
    QVERIFY(grid->retryButton()->isVisible());
    grid->retryButton()->click();
    QCOMPARE(grid->state()->view(), TextListState::View::Empty);
}

// The remote configuration may store any count; more than the dialog offers would ask for
// more boxes than an int holds.
void TestTextStoragePage::oversizedCountsAreTheLargestOffered()
{
    AppSetting::setUserIntConfig(QStringLiteral("txt_row_count"), 5'000'000'000LL);
    AppSetting::setUserIntConfig(QStringLiteral("txt_col_count"), 70'000);
    open();
    QCOMPARE(m_page->state()->rows(), 100);
    QCOMPARE(m_page->state()->columns(), 10);
    QCOMPARE(m_page->grid()->state()->boxCount(), 1000);
}

void TestTextStoragePage::eachBoxSavesAfterItsOwnPause()
{
    open();
    type(2, QStringLiteral("third"));
    m_timers->advance(300);
    type(3, QStringLiteral("fourth"));
    QVERIFY(stored(QStringLiteral("Default")).isEmpty());
    m_timers->advance(200); // box 3's pause is over, box 4's is not
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{2, "third"}}));
    m_timers->advance(299);
    QCOMPARE(stored(QStringLiteral("Default")).size(), 1);
    m_timers->advance(1);
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{2, "third"}, {3, "fourth"}}));

    // Typing on keeps putting the save off; only the last text is written.
    type(2, QStringLiteral(" a"));
    m_timers->advance(400);
    type(2, QStringLiteral("nd b"));
    m_timers->advance(400);
    QCOMPARE(stored(QStringLiteral("Default")).value(2), QStringLiteral("third"));
    m_timers->advance(100);
    QCOMPARE(stored(QStringLiteral("Default")).value(2), QStringLiteral("third and b"));
}

void TestTextStoragePage::leavingWritesPendingEdits()
{
    open();
    type(0, QStringLiteral("left 100 ms after typing"));
    m_timers->advance(100);
    m_window.reset();
    m_page = nullptr;
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{0, "left 100 ms after typing"}}));
    QCOMPARE(m_timers->pending(), 0);

    // Back on the page, the box shows it.
    open();
    QCOMPARE(m_page->grid()->box(0)->editor()->toPlainText(), QStringLiteral("left 100 ms after typing"));
}

void TestTextStoragePage::anotherFolderOrSizeWritesPendingEditsFirst()
{
    addFolderRow(QStringLiteral("Work"));
    open();
    type(1, QStringLiteral("for Default"));
    m_page->tabBar()->setCurrentIndex(1);
    QCOMPARE(m_page->grid()->state()->folderName(), QStringLiteral("Work"));
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{1, "for Default"}}));
    QVERIFY(stored(QStringLiteral("Work")).isEmpty());
    QCOMPARE(m_page->grid()->box(1)->editor()->toPlainText(), QString());

    // A box hidden by the new size is still written.
    type(19, QStringLiteral("last box"));
    m_page->state()->saveGridSize(2, 2);
    QCOMPARE(m_page->grid()->state()->boxCount(), 4);
    QCOMPARE(stored(QStringLiteral("Work")), (QMap<int, QString>{{19, "last box"}}));
    m_timers->advance(1000);
    QCOMPARE(stored(QStringLiteral("Work")).size(), 1);
}

// Boxes out of view take a new folder's texts later than those in view; none of them may
// show or save the other folder's text.
void TestTextStoragePage::boxesOutOfViewShowTheirOwnFolder()
{
    addFolderRow(QStringLiteral("Work"));
    DatabaseService &db = TextStorageDatabase(&m_notebooks->db).current();
    for (const QString &folder : {QStringLiteral("Default"), QStringLiteral("Work")}) {
        for (int p : {0, 90, 399}) {
            db.saveTxtItem(folderId(folder), p, QStringLiteral("%1 %2").arg(folder).arg(p));
        }
    }
    AppSetting::setUserIntConfig(QStringLiteral("txt_row_count"), 100);
    open();
    TextListWidget *grid = m_page->grid();
    QTRY_COMPARE(grid->builtBoxCount(), 400);
    m_page->tabBar()->setCurrentIndex(1);
    TextBox *far = grid->builtBox(399);
    QVERIFY(far->isStale());
    // Even a caret moved in it saves nothing of the old text.
    far->editor()->moveCursor(QTextCursor::End);
    QCOMPARE(m_timers->pending(), 0);
    for (int p : {0, 90, 399}) {
        QCOMPARE(grid->box(p)->editor()->toPlainText(), QStringLiteral("Work %1").arg(p));
    }
    QTRY_VERIFY(!grid->box(200)->isStale());
    m_page->tabBar()->setCurrentIndex(0);
    QCOMPARE(grid->box(399)->editor()->toPlainText(), QStringLiteral("Default 399"));
    QCOMPARE(m_timers->pending(), 0);
    m_timers->advance(1000);
    QCOMPARE(stored(QStringLiteral("Work")), (QMap<int, QString>{{0, "Work 0"}, {90, "Work 90"}, {399, "Work 399"}}));
}

void TestTextStoragePage::pasteCopyAndClear()
{
    open();
    TextBox *box = m_page->grid()->box(4);
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Nothing on the clipboard: nothing changes and nothing is saved.
    box->pasteButton()->click();
    QCOMPARE(box->editor()->toPlainText(), QString());
    QCOMPARE(m_timers->pending(), 0);
    QVERIFY(stored(QStringLiteral("Default")).isEmpty());
    // Copying an empty box does nothing either.
    clipboard->setText(QStringLiteral("untouched"));
    box->copyButton()->click();
    QCOMPARE(clipboard->text(), QStringLiteral("untouched"));
    QCOMPARE(noticeText(), QString());

    // Paste replaces the whole text and saves at once.
    type(4, QStringLiteral("old"));
    clipboard->setText(QStringLiteral("from the clipboard"));
    box->pasteButton()->click();
    QCOMPARE(box->editor()->toPlainText(), QStringLiteral("from the clipboard"));
    QCOMPARE(stored(QStringLiteral("Default")).value(4), QStringLiteral("from the clipboard"));
    QCOMPARE(noticeText(), QString());

    clipboard->clear();
    box->copyButton()->click();
    QCOMPARE(clipboard->text(), QStringLiteral("from the clipboard"));
    QCOMPARE(noticeText(), QStringLiteral("text_storage.messages.copied"));

    box->clearButton()->click();
    QCOMPARE(box->editor()->toPlainText(), QString());
    QCOMPARE(noticeText(), QStringLiteral("text_storage.messages.cleared"));
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{4, QString()}}));
    // The box's usual save follows and writes the same empty text.
    m_timers->advance(500);
    QCOMPARE(stored(QStringLiteral("Default")), (QMap<int, QString>{{4, QString()}}));
}

// The clear button empties a box at once; Ctrl+Z in it brings the text back (and saves it),
// as it does for a paste over a text.
void TestTextStoragePage::undoBringsBackAClearedOrPastedOverText()
{
    open();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    TextBox *box = m_page->grid()->box(2);
    type(2, QStringLiteral("keep me"));
    box->clearButton()->click();
    QCOMPARE(box->editor()->toPlainText(), QString());
    QCOMPARE(stored(QStringLiteral("Default")).value(2), QString());
    // The box that was cleared takes the keys, so the undo needs no click into it.
    QCOMPARE(QApplication::focusWidget(), box->editor());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->editor()->toPlainText(), QStringLiteral("keep me"));
    m_timers->advance(500);
    QCOMPARE(stored(QStringLiteral("Default")).value(2), QStringLiteral("keep me"));

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    box->pasteButton()->click();
    QCOMPARE(box->editor()->toPlainText(), QStringLiteral("pasted"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->editor()->toPlainText(), QStringLiteral("keep me"));
}

// A box shows its text cursor only while it has the focus.
void TestTextStoragePage::onlyTheFocusedBoxDrawsACursor()
{
    addFolderRow(QStringLiteral("Work"));
    open();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Empty boxes: what a box draws over its background is its cursor.
    const auto drawsCursor = [](TextBox *box) {
        QWidget *viewport = box->editor()->viewport();
        const QImage image = viewport->grab().toImage();
        const QRgb background = image.pixel(image.width() - 2, image.height() - 2);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    return true;
        return false;
    };
    TextBox *first = m_page->grid()->box(0);
    TextBox *second = m_page->grid()->box(1);
    first->editor()->setFocus();
    QTRY_VERIFY(first->editor()->hasFocus());
    QTRY_VERIFY(drawsCursor(first));
    second->editor()->setFocus();
    QTRY_VERIFY(second->editor()->hasFocus());
    QVERIFY(!drawsCursor(first));
    QTRY_VERIFY(drawsCursor(second));
    // Also once the whole window has lost the keys to another one.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!m_window->isActiveWindow());
    QTest::qWait(50);
    QVERIFY(!drawsCursor(second));
    QApplication::setActiveWindow(m_window.get());
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_VERIFY(drawsCursor(second));
    // A click on another folder's tab takes the keys from the box: the grid now shows that
    // folder's texts, and none of its boxes draws a cursor the user did not put there.
    QTRY_COMPARE(m_page->tabBar()->count(), 2);
    QTest::mouseClick(m_page->tabBar(), Qt::LeftButton, {}, m_page->tabBar()->tabRect(1).center());
    QTRY_COMPARE(m_page->grid()->state()->folderName(), QStringLiteral("Work"));
    QVERIFY(!second->editor()->hasFocus());
    QCOMPARE(QApplication::focusWidget(), m_page->tabBar());
    // Over more than one blink.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(300);
        QVERIFY(!drawsCursor(m_page->grid()->box(1)));
    }
    // And when the grid goes away under the focus, no box is left showing a cursor.
    TextBox *shown = m_page->grid()->box(0);
    shown->editor()->setFocus();
    QTRY_VERIFY(drawsCursor(shown));
    shown->editor()->clearFocus();
    QVERIFY(!drawsCursor(shown));
}

void TestTextStoragePage::savesLandInTheFirstNotebook()
{
    open();
    type(0, QStringLiteral("belongs to the first notebook"));
    // Another page opens a notebook of its own meanwhile.
    Notebook other;
    other.id = other.name = QStringLiteral("Zeta");
    m_notebooks->db.createNotebook(other);
    QCOMPARE(m_notebooks->db.currentNotebookId(), QStringLiteral("Zeta"));
    m_timers->advance(500);
    QCOMPARE(stored(QStringLiteral("Default")).value(0), QStringLiteral("belongs to the first notebook"));
    SideConnection zeta(m_notebooks->file(QStringLiteral("Zeta")));
    QCOMPARE(zeta.count(QStringLiteral("txtitems")), qint64(0));

    // And so do paste and clear, and the folder actions.
    m_notebooks->db.selectNotebook(other);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    m_page->grid()->box(1)->pasteButton()->click();
    QCOMPARE(stored(QStringLiteral("Default")).value(1), QStringLiteral("pasted"));
    m_notebooks->db.selectNotebook(other);
    m_page->state()->_addNewFolder(QStringLiteral("Added"));
    QVERIFY(!folderId(QStringLiteral("Added")).isEmpty());
    QVERIFY(!zeta.scalar(QStringLiteral("SELECT id FROM txtfolder WHERE name = 'Added'")).isValid());
}

void TestTextStoragePage::failedLoadsOfferRetry()
{
    // The notebook folder cannot be made where a file stands.
    QFile blocker(m_notebooks->dir.filePath(QStringLiteral("quillon")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    QVERIFY(m_page->showsError());
    QVERIFY(m_page->errorDetail()->text().contains(QLatin1String("Cannot create the notebook folder")));
    QVERIFY(!m_page->grid());

    // A grid on its own shows its failure with its own retry.
    TextListWidget grid(QStringLiteral("Default"), 2, 2, &m_notebooks->db, m_timers->factory());
    QCOMPARE(grid.state()->view(), TextListState::View::Failed);
    QCOMPARE(grid.messageLine()->text(), QStringLiteral("text_storage.loading_error"));
    QVERIFY(grid.messageDetail()->text().contains(QLatin1String("Cannot create the notebook folder")));

    QVERIFY(blocker.remove());
    grid.retryButton()->click();
    QCOMPARE(grid.state()->view(), TextListState::View::Boxes);
    QCOMPARE(grid.state()->boxCount(), 4);
    m_page->retryButton()->click();
    QVERIFY(!m_page->showsError());
    QCOMPARE(m_page->state()->names(), QStringList{"Default"});
    QVERIFY(m_page->grid());
}

QTEST_MAIN(TestTextStoragePage)
#include "tst_text_storage_page.moc"
