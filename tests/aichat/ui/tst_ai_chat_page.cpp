// The chat page widget: its start and end, the tree's clicks, search, the entry menu and its
// dialogs, and a page closed while one of its dialogs or its start is still waiting.

#include "aichat/ui/ai_chat_page.h"
#include "aichat/ui/aichat_setting_dialog.h"
#include "aichat/ui/chat_entry_dialogs.h"
#include "aichat/ui/chat_tree_view.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/conversation_view.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/test_support.h"
#include "fakes/url_catcher.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cstdlib>
#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

const QString kNotebook = QStringLiteral("Default");

struct PageFixture {
    testing::ScopedSettings settings;
    QTemporaryDir dir;
    std::unique_ptr<TranslationController> translations;
    DatabaseService db;
    std::unique_ptr<QWidget> window;
    QPointer<AIChatPage> page;
    int starts = 0;
    int stops = 0;
    bool ready = true;
    bool checkDone = false;

    PageFixture()
    {
        ServiceLocator::clear();
        translations = std::make_unique<TranslationController>();
        translations->initTranslations();
        translations->changeLocale(QStringLiteral("en_US"));
        ServiceLocator::put(translations.get());
        db.setBaseDirectory(dir.path());
        db.setClock([] { return QDateTime(QDate(2020, 1, 1), QTime(0, 0)); });
        db.initialize();
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        window->show();
    }

    ~PageFixture()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        db.closeCurrentDatabase();
        ServiceLocator::clear();
    }

    AIChatPage::Hooks hooks()
    {
        AIChatPage::Hooks h;
        h.startBackground = [this] { ++starts; };
        h.stopBackground = [this] { ++stops; };
        h.isBackgroundReady = [this] { return ready; };
        h.isBackgroundCheckDone = [this] { return checkDone; };
        h.readyPollInterval = 10ms;
        h.menuActionDelay = 1ms;
        h.openSettings = AIChatPage::defaultHooks().openSettings;
        return h;
    }

    AIChatPage *open()
    {
        page = new AIChatPage(db, hooks());
        window->layout()->addWidget(page);
        if (!QTest::qWaitFor([&] { return page && !page->isLoading(); }, 10000)) {
            qWarning("The page did not finish loading");
        }
        return page;
    }

    QString add(const QString &title, const QString &parent = QStringLiteral("0"), bool folder = false)
    {
        static int minute = 0;
        Note n;
        n.title = title;
        n.content = QString();
        n.parentId = parent;
        n.isFolder = folder ? 1 : 0;
        n.createdAt = n.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(60 * ++minute);
        return db.insertNote(kNotebook, n);
    }

    OverlayDialog *dialog() const { return OverlayDialog::topDialog(window.get()); }

    template<typename T>
    T *waitForDialog()
    {
        T *found = nullptr;
        return QTest::qWaitFor([&] { return (found = qobject_cast<T *>(dialog())) != nullptr; }, 5000) ? found : nullptr;
    }

    int rowOf(const QString &title) const
    {
        const QList<ChatTreeRow> rows = page->state()->visibleRows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].note.title == title) {
                return i;
            }
        }
        return -1;
    }

    Note entry(const QString &title) const { return page->state()->visibleRows().value(rowOf(title)).note; }

    QPushButton *button(QWidget *in, const QString &text) const
    {
        for (QPushButton *b : in->findChildren<QPushButton *>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
};

} // namespace

class TestAIChatPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startWaitsForTheCatalogue();
    void closedWhileStarting();
    void firstStartWithoutCatalogue();
    void treeClicks();
    void folderRowsShowAnExpandArrow();
    void searchField();
    void entryMenu();
    void renameDialog_data();
    void renameDialog();
    void closedWhileRenaming();
    void deleteConfirmation();
    void folderPicker();
    void newFolderDialog();
    void narrowWindowKeepsSidebar();
    void settingsButton();
    void proBadgeOpensOnlyWebAddresses_data();
    void proBadgeOpensOnlyWebAddresses();
};

void TestAIChatPage::startWaitsForTheCatalogue()
{
    PageFixture f;
    f.ready = false;
    const qsizetype listeners = AIModel::modelsChangedListenerCount();
    f.page = new AIChatPage(f.db, f.hooks());
    f.window->layout()->addWidget(f.page);
    QTRY_COMPARE(f.page->state()->notes().size(), 1);
    QTest::qWait(50);
    QVERIFY(f.page->isLoading());
    QVERIFY(!f.page->tree()->isVisible());
    QCOMPARE(f.starts, 1);
    f.ready = true;
    QTRY_VERIFY(!f.page->isLoading());
    QVERIFY(f.page->tree()->isVisible());
    QCOMPARE(f.page->tree()->model()->rowCount(), 1);
    QTRY_COMPARE(AIModel::modelsChangedListenerCount(), listeners + 1);
    delete f.page;
    QCOMPARE(f.stops, 1);
    QCOMPARE(AIModel::modelsChangedListenerCount(), listeners);
}

void TestAIChatPage::closedWhileStarting()
{
    PageFixture f;
    f.ready = false;
    f.page = new AIChatPage(f.db, f.hooks());
    f.window->layout()->addWidget(f.page);
    QTest::qWait(40);
    delete f.page;
    // The waiting start ends without touching the closed page.
    f.ready = true;
    QTest::qWait(60);
    QVERIFY(!f.page);
    QCOMPARE(f.stops, 1);
}

void TestAIChatPage::firstStartWithoutCatalogue()
{
    // A first start without network: no stored catalogue, and the background service's check
    // ends without one. The page shows that it waits at once, then opens with the built-in
    // models and the user's own, says that the list could not be loaded and leads to the AI
    // settings; a catalogue that a later check brings replaces the list.
    PageFixture f;
    f.ready = false;
    AIModel own;
    own.id = QStringLiteral("custom_1");
    own.productName = QStringLiteral("My model");
    own.modelId = QStringLiteral("m");
    own.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
    own.apiKey = QStringLiteral("sk-own");
    AppSetting::setUserStringConfig(AIModel::kCustomModelsKey, EncryptionUtil::encryptAES(QString::fromUtf8(
            QJsonDocument(QJsonArray{own.toJson()}).toJson())));
    int settingsOpened = 0;
    AIChatPage::Hooks hooks = f.hooks();
    hooks.openSettings = [&settingsOpened](QWidget *, int index) { settingsOpened += index == 0 ? 1 : 100; };
    f.page = new AIChatPage(f.db, hooks);
    f.window->layout()->addWidget(f.page);

    QTRY_VERIFY_WITH_TIMEOUT(f.page->loadingView()->isVisible(), 10000);
    QVERIFY(f.page->loadingView()->findChild<BusySpinner *>()->isVisible());
    QCOMPARE(f.page->loadingView()->findChild<QLabel *>()->text(), QStringLiteral("Loading the model list…"));
    QTest::qWait(50);
    QVERIFY(f.page->isLoading());

    f.checkDone = true;
    QTRY_VERIFY(!f.page->isLoading());
    QVERIFY(f.page->isWithoutCatalogue());
    QVERIFY(f.page->tree()->isVisible());
    QVERIFY(f.page->catalogueNotice()->isVisible());
    QVERIFY(f.page->catalogueNotice()->findChild<QLabel *>()->text().startsWith(
            QStringLiteral("The model list could not be loaded")));
    const auto ids = [&f] {
        QStringList list;
        for (const AIModel &m : f.page->conversation()->models().value_or(QList<AIModel>()))
            list << m.id;
        return list;
    };
    QStringList expected;
    for (const AIModel &m : AIModel::builtInModels())
        expected << m.id;
    expected << own.id;
    QCOMPARE(ids(), expected);
    QVERIFY(f.page->conversationView()->modelBox()->isVisible());
    QCOMPARE(f.page->conversationView()->modelBox()->findData(own.id) >= 0, true);
    f.page->catalogueNoticeButton()->click();
    QCOMPARE(settingsOpened, 1);

    // A later check stores the catalogue: the list follows without a new start.
    AIModel served;
    served.id = QStringLiteral("Served model");
    served.productName = served.id;
    served.apiKey = QStringLiteral("key");
    AppSetting::setUserStringConfig(AIModel::kDefaultModelsKey, EncryptionUtil::encryptAES(QString::fromUtf8(
            QJsonDocument(QJsonArray{served.toJson()}).toJson())));
    f.ready = true;
    QTRY_VERIFY(!f.page->catalogueNotice()->isVisible());
    QVERIFY(!f.page->isWithoutCatalogue());
    QCOMPARE(ids(), (QStringList{served.id, own.id}));
    QTRY_VERIFY(f.page->conversationView()->modelBox()->findData(served.id) >= 0);
}

void TestAIChatPage::treeClicks()
{
    PageFixture f;
    const QString folder = f.add("Folder", "0", true);
    f.add("Inner", folder);
    AIChatPage *page = f.open();
    ChatTreeView *tree = page->tree();
    QCOMPARE(f.rowOf("Folder"), 0);

    // The indicator opens and closes the folder; the title selects it.
    const QRect row = tree->rowRect(0);
    const QPoint indicator = ChatTreeDelegate::indicatorRect(row, 0).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, indicator);
    QCOMPARE(tree->model()->rowCount(), 3);
    QCOMPARE(f.rowOf("Inner"), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
    QCOMPARE(page->state()->selectedNote()->title, QStringLiteral("Folder"));
    QCOMPARE(tree->model()->rowCount(), 3);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
    QCOMPARE(tree->model()->rowCount(), 2);

    // A chat row has no indicator: a click at its place selects it.
    const QRect chatRow = tree->rowRect(1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, ChatTreeDelegate::indicatorRect(chatRow, 0).center());
    QCOMPARE(page->state()->selectedNote()->title, QStringLiteral("Default"));
    QCOMPARE(AppSetting::getUserStringConfig(ChatTreeState::lastNoteKey(kNotebook), {}), *page->state()->selectedNote()->id);
}

// A folder row begins with an arrow that shows whether it is open; a chat row has none.
void TestAIChatPage::folderRowsShowAnExpandArrow()
{
    PageFixture f;
    const QString folder = f.add("Folder", "0", true);
    f.add("Inner", folder);
    AIChatPage *page = f.open();
    ChatTreeView *tree = page->tree();
    // The glyph drawn in a row's indicator, as a mask of its covered pixels.
    const auto indicatorMask = [tree](int row) {
        const QModelIndex index = tree->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.widget = tree;
        option.rect = QRect(QPoint(0, 0), tree->rowRect(row).size());
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        tree->itemDelegate()->paint(&painter, option, index);
        painter.end();
        const int depth = index.data(ChatTreeModel::DepthRole).toInt();
        return image.copy(ChatTreeDelegate::indicatorRect(option.rect, depth));
    };
    // Of the glyphs a row could begin with, the one the drawn indicator is closest to.
    // A pixel of the glyph: one that stands out from the row's own fill around it.
    const auto inked = [](const QImage &drawn, int x, int y) {
        const QColor a = QColor::fromRgba(drawn.pixel(x, y));
        const QColor b = QColor::fromRgba(drawn.pixel(0, 0));
        return std::abs(a.alpha() - b.alpha()) + std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                   + std::abs(a.blue() - b.blue()) > 60;
    };
    const auto closest = [tree, inked](const QImage &drawn) {
        QString best;
        int bestDiffer = INT_MAX;
        for (const QString &glyph : {QStringLiteral("chevron_right"), QStringLiteral("expand_more"), QStringLiteral("folder"),
                                    QStringLiteral("folder_open")}) {
            const QImage want = KitIcons::pixmap(glyph, KitStyle::muted(tree->palette()), ChatTreeDelegate::kIndicator).toImage();
            int differ = 0;
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x)
                    differ += inked(drawn, x, y) != (qAlpha(want.pixel(x, y)) > 40) ? 1 : 0;
            if (differ < bestDiffer) {
                bestDiffer = differ;
                best = glyph;
            }
        }
        return best;
    };
    const auto blank = [inked](const QImage &drawn) {
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (inked(drawn, x, y))
                    return false;
        return true;
    };
    QCOMPARE(closest(indicatorMask(0)), QStringLiteral("chevron_right"));
    page->state()->toggleFolderExpansion(page->state()->visibleRows().at(0).note);
    QCOMPARE(tree->model()->rowCount(), 3);
    QCOMPARE(closest(indicatorMask(0)), QStringLiteral("expand_more"));
    QVERIFY(blank(indicatorMask(1)));
}

void TestAIChatPage::searchField()
{
    PageFixture f;
    f.add("Holiday plans");
    AIChatPage *page = f.open();
    QLineEdit *search = page->searchField();
    search->setText("holiday");
    QTest::keyClick(search, Qt::Key_Return);
    QVERIFY(page->state()->isSearchMode());
    QCOMPARE(page->tree()->model()->rowCount(), 1);
    // The trailing button is now the close mark: it ends the search and clears the field.
    search->actions().last()->trigger();
    QVERIFY(!page->state()->isSearchMode());
    QVERIFY(search->text().isEmpty());
    QCOMPARE(page->tree()->model()->rowCount(), 2);
}

void TestAIChatPage::entryMenu()
{
    PageFixture f;
    AIChatPage *page = f.open();
    QMenu *menu = page->_showNoteContextMenu(page->tree()->mapToGlobal(QPoint(20, 20)), f.entry("Default"));
    QStringList labels;
    for (QAction *action : menu->actions()) {
        labels << action->text();
    }
    QCOMPARE(labels, (QStringList{"Rename", "Duplicate", "Copy to Folder", "Move to Folder", "Delete"}));
    // Duplicate runs once the menu has gone.
    menu->actions().at(1)->trigger();
    menu->close();
    QTRY_COMPARE(page->tree()->model()->rowCount(), 2);
    QVERIFY(f.rowOf("Default (Copy)") >= 0);
}

void TestAIChatPage::renameDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("title");
    QTest::newRow("renamed, trimmed") << "  Trip  " << true << "Trip";
    QTest::newRow("only spaces") << "   " << true << "Default";
    QTest::newRow("cancelled") << "Trip" << false << "Default";
}

void TestAIChatPage::renameDialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, title);
    PageFixture f;
    AIChatPage *page = f.open();
    const Note chat = f.entry("Default");
    page->_renameNote(chat);
    auto *dialog = f.waitForDialog<RenameEntryDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Rename Folder"));
    QCOMPARE(dialog->field()->text(), QStringLiteral("Default"));
    QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Folder Name"));
    dialog->field()->setText(typed);
    f.button(dialog, accept ? "Rename" : "Cancel")->click();
    QTRY_VERIFY(!f.dialog());
    QTRY_COMPARE(f.db.getNote(kNotebook, *chat.id).title, title);
    QTRY_COMPARE(page->state()->notes().first().title, title);
}

void TestAIChatPage::closedWhileRenaming()
{
    PageFixture f;
    AIChatPage *page = f.open();
    const Note chat = f.entry("Default");
    page->_renameNote(chat);
    auto *dialog = f.waitForDialog<RenameEntryDialog>();
    QVERIFY(dialog);
    delete page;
    dialog->field()->setText("Late");
    dialog->tryAccept();
    QTRY_VERIFY(!f.dialog());
    QCOMPARE(f.db.getNote(kNotebook, *chat.id).title, QStringLiteral("Default"));
}

void TestAIChatPage::deleteConfirmation()
{
    PageFixture f;
    const QString folder = f.add("Folder", "0", true);
    f.add("Inner", folder);
    AIChatPage *page = f.open();
    page->_deleteNote(f.entry("Folder"));
    auto *dialog = f.waitForDialog<ConfirmDialog>();
    QVERIFY(dialog);
    // Closing it any other way than "Delete" keeps the entry.
    dialog->reject();
    QTRY_VERIFY(!f.dialog());
    QCOMPARE(f.rowOf("Folder"), 0);
    page->_deleteNote(f.entry("Folder"));
    dialog = f.waitForDialog<ConfirmDialog>();
    f.button(dialog, "Delete")->click();
    QTRY_COMPARE(f.rowOf("Folder"), -1);
    QCOMPARE(f.db.getNotes(kNotebook, folder, "title ASC").size(), 0);
}

void TestAIChatPage::folderPicker()
{
    PageFixture f;
    const QString target = f.add("Target", "0", true);
    const QString sub = f.add("Sub", target, true);
    f.add("Chat");
    AIChatPage *page = f.open();
    const Note chat = f.entry("Chat");
    page->showMoveToFolder(chat);
    auto *picker = f.waitForDialog<FolderPickerDialog>();
    QVERIFY(picker);
    QCOMPARE(picker->objectName(), QStringLiteral("moveToFolderDialog"));
    QVERIFY(!picker->confirmButton()->isEnabled());
    QCOMPARE(picker->findChildren<FolderPickerRow *>(QStringLiteral("pickerRow")).size(), 1);
    picker->toggle(target);
    QTRY_COMPARE(picker->findChildren<FolderPickerRow *>(QStringLiteral("pickerRow")).size(), 2);
    Note subFolder = f.db.getNote(kNotebook, sub);
    picker->choose(subFolder);
    QVERIFY(picker->confirmButton()->isEnabled());
    // The folder went away since the picker opened: the move is refused and the picker stays open.
    f.db.deleteNote(kNotebook, sub);
    picker->confirmButton()->click();
    QCOMPARE(f.dialog(), picker);
    QVERIFY(Snackbar::current(f.window.get()));
    QCOMPARE(f.db.getNote(kNotebook, *chat.id).parentId, QStringLiteral("0"));
    picker->choose(f.db.getNote(kNotebook, target));
    picker->confirmButton()->click();
    QTRY_VERIFY(!f.dialog());
    QCOMPARE(f.db.getNote(kNotebook, *chat.id).parentId, target);

    // A notebook without folders: the root row and the note. The root row is named in the
    // interface language.
    QVERIFY(f.translations->changeLocale(QStringLiteral("fr_FR")));
    f.db.deleteNote(kNotebook, target);
    page->state()->loadNotes();
    page->showCopyToFolder(f.entry("Default"));
    picker = f.waitForDialog<FolderPickerDialog>();
    QVERIFY(picker);
    QCOMPARE(picker->findChild<FolderPickerRow *>(QStringLiteral("pickerRootRow"))->title(), QStringLiteral("Dossier racine"));
    auto *none = picker->findChild<QLabel *>(QStringLiteral("noFolders"));
    QVERIFY(none);
    QCOMPARE(none->text(), QStringLiteral("Aucun dossier disponible. Créez d’abord un dossier."));
    QVERIFY(f.translations->changeLocale(QStringLiteral("en_US")));
    picker->choose(ChatTreeState::rootEntry());
    picker->confirmButton()->click();
    QTRY_VERIFY(!f.dialog());
    QCOMPARE(page->state()->notes().size(), 2);
}

void TestAIChatPage::newFolderDialog()
{
    PageFixture f;
    const QString folder = f.add("Folder", "0", true);
    AIChatPage *page = f.open();
    page->state()->selectNote(f.entry("Folder"));
    page->_showNewFolderDialog();
    auto *dialog = f.waitForDialog<NewFolderDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->nameField()->text(), QStringLiteral("New Folder"));
    QCOMPARE(dialog->parentBox()->count(), 2);
    QCOMPARE(dialog->parentBox()->currentData().toString(), folder);
    dialog->nameField()->setText("Projects");
    f.button(dialog, "Create")->click();
    QTRY_VERIFY(!f.dialog());
    QTRY_COMPARE(f.db.getNotes(kNotebook, folder, "title ASC").size(), 1);
    const QList<Note> children = f.db.getNotes(kNotebook, folder, "title ASC");
    QCOMPARE(children.size(), 1);
    QCOMPARE(children.first().title, QStringLiteral("Projects"));
    QCOMPARE(children.first().isFolder, 1);
    // It is neither selected nor opened.
    QCOMPARE(page->state()->selectedNote()->title, QStringLiteral("Folder"));
    QVERIFY(!page->state()->expandedFolders().contains(folder));
}

void TestAIChatPage::narrowWindowKeepsSidebar()
{
    PageFixture f;
    AIChatPage *page = f.open();
    QTRY_COMPARE(page->sidebar()->width(), 250);
    // Dragging the divider: never below 250.
    auto *divider = page->findChild<SidebarDivider *>();
    QVERIFY(divider);
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(1, 300));
    QVERIFY(page->state()->isDraggingDivider());
    QTest::mouseMove(divider, QPoint(101, 300));
    QTRY_COMPARE(page->sidebar()->width(), 350);
    QTest::mouseMove(divider, QPoint(-299, 300));
    QTRY_COMPARE(page->sidebar()->width(), 250);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-299, 300));
    QVERIFY(!page->state()->isDraggingDivider());
    f.window->resize(500, 600);
    QTRY_COMPARE(page->sidebar()->width(), int(ChatTreeState::kMinimumSidebarWidth));
    f.window->resize(1400, 600);
    QTest::qWait(20);
    // The width is not grown back by itself.
    QCOMPARE(page->sidebar()->width(), int(ChatTreeState::kMinimumSidebarWidth));
}

void TestAIChatPage::settingsButton()
{
    PageFixture f;
    AIChatPage *page = f.open();
    QVERIFY(!page->proBadge()->isVisible());
    // The footer's settings button opens the AI settings dialog at its first page.
    page->settingsButton()->click();
    auto *dialog = f.waitForDialog<AichatSettingDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->selectedIndex(), 0);
    dialog->done(QDialog::Rejected);
    QTRY_VERIFY(!f.dialog());
}

void TestAIChatPage::proBadgeOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("address"); // setting chatpro_site_url, from the remote configuration
    QTest::addColumn<bool>("opened");
    QTest::newRow("web site") << "https://pro.example/buy" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("network share") << "smb://host.example/share" << false;
}

void TestAIChatPage::proBadgeOpensOnlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    PageFixture f;
    AppSetting::setUserStringConfig(QStringLiteral("chatpro_site_url"), address);
    testing::UrlCatcher catcher;
    f.open();
    auto *badge = f.page->findChild<QToolButton *>(QStringLiteral("chatProBadge"));
    QVERIFY(badge);
    badge->click();
    QCOMPARE(catcher.urls, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
}

QTEST_MAIN(TestAIChatPage)
#include "tst_ai_chat_page.moc"
