#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "nettools/rules/advanced_rules_page.h"
#include "nettools/rules/app_file_chooser.h"
#include "nettools/rules/rule_editor_page.h"
#include "proxy/proxy_service.h"
#include "widgets/elided_label.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace quillon;

namespace {

QString snackbarText(const QWidget *window)
{
    const Snackbar *bar = Snackbar::current(window);
    return bar ? bar->text() : QString();
}

} // namespace

class TestRuleEditorPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void opensOnSystemRulesAndEditsASet();
    void globalBannerOnEveryTab();
    void newSetDialogTrimsItsName();
    void advancedRulesForms_data();
    void advancedRulesForms();
    void addAppDialogStaysOpenUntilAdded();
    void appListTitleIsOneSentence_data();
    void appListTitleIsOneSentence();
    void browseFillsTheName();
    void chooserStartFolder();
    void restoreDialog();
    void restoreThatCannotBeWrittenIsNoSuccess();
    void helpDialog();
    void tunTab();
    void tunTabNarrow();
    void websiteRowsStackWhenNarrow_data();
    void websiteRowsStackWhenNarrow();

private:
    QString rules() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rules");
    }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
    std::unique_ptr<QWidget> m_window;
};

void TestRuleEditorPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
    m_channel = std::make_unique<FakeChannel>();
    m_service = std::make_unique<ProxyService>(m_channel.get());
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 760);
}

void TestRuleEditorPage::cleanup()
{
    AppFileChooser::setChooser({});
    m_window.reset();
    m_service.reset();
    m_channel.reset();
    m_home.reset();
    m_settings.reset();
}

void TestRuleEditorPage::opensOnSystemRulesAndEditsASet()
{
    QVERIFY(QDir().mkpath(rules()));
    QFile file(rules() + QStringLiteral("/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("GEOIP,CN,DIRECT");
    file.close();

    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(page->tabBar()->currentIndex(), 0);
    QVERIFY(!page->rightSideShowsEditor());

    page->state()->selectRow(1);
    QVERIFY(page->rightSideShowsEditor());
    QCOMPARE(page->nameField()->text(), QStringLiteral("a"));
    QCOMPARE(page->contentField()->toPlainText(), QStringLiteral("GEOIP,CN,DIRECT"));

    QTest::keyClicks(page->valueField(), QStringLiteral("https://example.com/x"));
    page->findChild<QPushButton *>(QStringLiteral("generatorAdd"))->click();
    QCOMPARE(page->contentField()->toPlainText(), QStringLiteral("GEOIP,CN,DIRECT\nDOMAIN-SUFFIX,example.com,PROXY"));
    QVERIFY(page->valueField()->text().isEmpty());
    page->findChild<QPushButton *>(QStringLiteral("saveRuleSet"))->click();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("GEOIP,CN,DIRECT\nDOMAIN-SUFFIX,example.com,PROXY"));

    // Narrow: the list goes above the editor.
    page->resize(500, 760);
    QTRY_VERIFY(!page->isWideLayout());
}

void TestRuleEditorPage::globalBannerOnEveryTab()
{
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), true);
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QCOMPARE(page->globalBanners().size(), 3);
    for (int tab = 0; tab < 3; ++tab) {
        page->tabBar()->setCurrentIndex(tab);
        QTRY_VERIFY(page->globalBanners().at(tab)->isVisible());
    }
}

void TestRuleEditorPage::newSetDialogTrimsItsName()
{
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    m_window->show();
    OverlayDialog *dialog = page->_showAddRuleDialog();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("newRuleSetName"));
    QVERIFY(field);
    QTest::keyClicks(field, QStringLiteral("  Work "));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(QFile::exists(rules() + QStringLiteral("/Work.txt")));
    QCOMPARE(page->nameField()->text(), QStringLiteral("Work"));
    QVERIFY(page->rightSideShowsEditor());
}

void TestRuleEditorPage::advancedRulesForms_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("599") << 599 << false;
    QTest::newRow("600") << 600 << true;
}

void TestRuleEditorPage::advancedRulesForms()
{
    QFETCH(int, width);
    QFETCH(bool, dismissible);
    m_window->resize(width, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    OverlayDialog *dialog = AdvancedRulesPage::open(m_window.get());
    QCOMPARE(dialog->isDismissible(), dismissible);
    QCOMPARE(dialog->placement(), dismissible ? OverlayDialog::Placement::Box : OverlayDialog::Placement::FullPage);
    auto *page = dialog->findChild<AdvancedRulesPage *>();
    page->copyButton()->click();
    QCOMPARE(QApplication::clipboard()->text(), AdvancedRulesState::exampleText());
    QPointer<OverlayDialog> guard(dialog);
    page->closeButton()->click();
    QTRY_VERIFY(!guard);
}

namespace {

QStringList rowNames(const QWidget *page, const char *rowName, const char *labelName)
{
    QStringList names;
    for (QWidget *row : page->findChildren<QWidget *>(QString::fromLatin1(rowName))) {
        if (row->isHidden())
            continue;
        if (auto *elided = row->findChild<ElidedLabel *>(QString::fromLatin1(labelName)))
            names << elided->text();
        else if (auto *label = row->findChild<QLabel *>(QString::fromLatin1(labelName)))
            names << label->text();
    }
    return names;
}

} // namespace

void TestRuleEditorPage::addAppDialogStaysOpenUntilAdded()
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QStringLiteral("A.app"));
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(rowNames(page, "appRow", "appName"), QStringList{QStringLiteral("A.app")});

    page->findChild<QAbstractButton *>(QStringLiteral("addAppButton"))->click();
    QPointer<OverlayDialog> dialog = OverlayDialog::topDialog(m_window.get());
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("AddAppDialog"));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("addAppField"));
    auto *add = dialog->findChild<QPushButton *>(QStringLiteral("addAppConfirm"));

    QTest::keyClicks(field, QStringLiteral(" A.app"));
    add->click();
    QVERIFY(dialog);
    QVERIFY(Snackbar::current(m_window.get()));
    QCOMPARE(Snackbar::current(m_window.get())->text(),
             QStringLiteral("network_acceleration_fix.rule_editor_page.app_exists"));

    field->setText(QStringLiteral("a,b"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(dialog);
    QCOMPARE(Snackbar::current(m_window.get())->text(), QStringLiteral("APP名称不能包含逗号"));

    field->setText(QStringLiteral("Safari.app "));
    add->click();
    QTRY_VERIFY(!dialog);
    QCOMPARE(rowNames(page, "appRow", "appName"),
             (QStringList{QStringLiteral("com.apple.WebKit.Networking"), QStringLiteral("Safari.app"),
                          QStringLiteral("A.app")}));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QString()),
             QStringLiteral("com.apple.WebKit.Networking,Safari.app,A.app"));

    // The selector switches the card to another list; a delete there stores at once.
    page->findChild<QAbstractButton *>(QStringLiteral("appTypeRow2"))->click();
    QCOMPARE(page->state()->appListIndex(), 2);
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("noAppsLabel")));
    page->findChild<QAbstractButton *>(QStringLiteral("appTypeRow0"))->click();
    QTRY_COMPARE(rowNames(page, "appRow", "appName").size(), 3);
    auto buttons = page->findChildren<QAbstractButton *>(QStringLiteral("deleteAppButton"));
    buttons.removeIf([](QAbstractButton *b) { return b->isHidden(); });
    buttons.first()->click();
    QTRY_COMPARE(rowNames(page, "appRow", "appName"),
                 (QStringList{QStringLiteral("Safari.app"), QStringLiteral("A.app")}));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QString()),
             QStringLiteral("Safari.app,A.app"));
}

void TestRuleEditorPage::appListTitleIsOneSentence_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("proxied");
    QTest::addColumn<QString>("blocked");
    QTest::newRow("en_US") << "en_US" << "Proxied apps list" << "Blocked apps list";
    QTest::newRow("de_DE") << "de_DE" << "Liste: Apps über Proxy" << "Liste: Blockierte Apps";
    QTest::newRow("zh_CN") << "zh_CN" << "代理应用列表" << "拦截应用列表";
}

// The list card's title is one text of the language with the list's name in it, not the
// name and a word put side by side (no blank in Chinese, the word first in German).
void TestRuleEditorPage::appListTitleIsOneSentence()
{
    QFETCH(QString, code);
    QFETCH(QString, proxied);
    QFETCH(QString, blocked);
    TranslationController translations;
    translations.initTranslations();
    QVERIFY(translations.changeLocale(code));
    ServiceLocator::put(&translations);
    const auto unregister = qScopeGuard([] { ServiceLocator::remove<TranslationController>(); });

    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *title = page->findChild<QLabel *>(QStringLiteral("appListTitle"));
    QVERIFY(title);
    QCOMPARE(title->text(), proxied);
    page->findChild<QAbstractButton *>(QStringLiteral("appTypeRow2"))->click();
    QCOMPARE(title->text(), blocked);
    delete page;
}

void TestRuleEditorPage::browseFillsTheName()
{
    QStringList folders;
    int calls = 0;
    AppFileChooser::setChooser([&](QWidget *, QString folder) -> QCoro::Task<std::optional<QString>> {
        folders << folder;
        ++calls;
        if (calls == 1)
            co_return QStringLiteral("/Applications/Telegram.app/");
        if (calls == 2)
            co_return std::nullopt;
        throw std::runtime_error("no chooser");
    });
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    m_window->show();
    OverlayDialog *dialog = page->_showAddAppDialog();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("addAppField"));
    auto *browse = dialog->findChild<QAbstractButton *>(QStringLiteral("browseAppButton"));
    browse->click();
    QTRY_COMPARE(field->text(), QStringLiteral("Telegram.app"));
    browse->click(); // cancelled: the field stays
    QTRY_COMPARE(calls, 2);
    QCOMPARE(field->text(), QStringLiteral("Telegram.app"));
    testing::LogCapture log;
    browse->click();
    QTRY_VERIFY(log.contains(QStringLiteral("浏览文件失败: no chooser")));
    QCOMPARE(field->text(), QStringLiteral("Telegram.app"));
    QCOMPARE(folders, QStringList(3, AppFileChooser::startFolder()));
}

void TestRuleEditorPage::chooserStartFolder()
{
    QTemporaryDir folder;
    const QString apps = folder.path() + QStringLiteral("/Applications");
    QCOMPARE(AppFileChooser::startFolder(apps, QStringLiteral("/home/me")), QStringLiteral("/home/me"));
    QFile file(apps);
    QVERIFY(file.open(QIODevice::WriteOnly)); // a file of that name is not a folder
    file.close();
    QCOMPARE(AppFileChooser::startFolder(apps, QStringLiteral("/home/me")), QStringLiteral("/home/me"));
    QVERIFY(file.remove());
    QVERIFY(QDir().mkpath(apps));
    QCOMPARE(AppFileChooser::startFolder(apps, QStringLiteral("/home/me")), apps);
    // This machine has no "/Applications": the chooser opens in the home folder.
    if (!QFileInfo(QStringLiteral("/Applications")).isDir())
        QCOMPARE(AppFileChooser::startFolder(), QDir::homePath());
}

void TestRuleEditorPage::restoreDialog()
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral("R.app"));
    AppSetting::setUserIntConfig(QStringLiteral("app_rule_mode"), 2);
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QCOMPARE(page->_showRestoreDefaultDialog(3), nullptr);
    QCOMPARE(page->_showRestoreDefaultDialog(-1), nullptr);

    // Cancel keeps the list.
    QPointer<OverlayDialog> dialog = page->_showRestoreDefaultDialog(2);
    dialog->reject();
    QTRY_VERIFY(!dialog);
    QCOMPARE(rowNames(page, "appRow", "appName"), QStringList{QStringLiteral("R.app")});

    page->findChild<QAbstractButton *>(QStringLiteral("restoreAppsButton"))->click();
    dialog = OverlayDialog::topDialog(m_window.get());
    QVERIFY(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("restoreAppsConfirm"))->click();
    QTRY_VERIFY(!dialog);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral("x")), QString());
    QTRY_VERIFY(page->findChild<QLabel *>(QStringLiteral("noAppsLabel")));
    // Shown once the file holds the list.
    QTRY_COMPARE(snackbarText(m_window.get()), QStringLiteral("network_acceleration_fix.rule_editor_page.restore_success"));
}

void TestRuleEditorPage::restoreThatCannotBeWrittenIsNoSuccess()
{
    // A folder where the settings file goes: the list is restored in use but not on disk.
    QTemporaryDir blocked;
    const QString path = blocked.filePath(QStringLiteral("settings.json"));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
    SettingsStore::instance().setFilePath(path);
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QPointer<OverlayDialog> dialog = page->_showRestoreDefaultDialog(2);
    dialog->findChild<QPushButton *>(QStringLiteral("restoreAppsConfirm"))->click();
    QTRY_VERIFY(!dialog);
    QTRY_COMPARE(snackbarText(m_window.get()), QStringLiteral("network_acceleration.rule_editor_page.save_failed"));
    QCOMPARE(Snackbar::current(m_window.get())->kind(), Snackbar::Kind::Failure);
    SettingsStore::instance().setFilePath(m_settings->path());
}

void TestRuleEditorPage::helpDialog()
{
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    m_window->show();
    OverlayDialog *add = page->_showAddAppDialog();
    add->findChild<QAbstractButton *>(QStringLiteral("appNameHelpButton"))->click();
    QPointer<OverlayDialog> help = OverlayDialog::topDialog(m_window.get());
    QCOMPARE(help->objectName(), QStringLiteral("AppNameHelpDialog"));
    QCOMPARE(help->findChildren<QLabel *>(QStringLiteral("helpStepNumber")).size(), 9);
    help->findChild<QPushButton *>(QStringLiteral("helpGotIt"))->click();
    QTRY_VERIFY(!help);
    QCOMPARE(OverlayDialog::topDialog(m_window.get()), add);
}

void TestRuleEditorPage::tunTab()
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_final"), QStringLiteral("block"));
    AppSetting::setUserStringConfig(QStringLiteral("tun_udpleft"), QStringLiteral("bypass"));
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    page->tabBar()->setCurrentIndex(2);
    QTRY_VERIFY(page->portRuleList()->isVisible());
    QVERIFY(page->portRulesSideBySide());
    QCOMPARE(page->portRuleList()->height(), 182);
    auto *empty = page->findChild<QLabel *>(QStringLiteral("noPortRules"));
    QVERIFY(empty && empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No port rules"));

    QCOMPARE(page->outboundChooser(QStringLiteral("tun_final"))->currentData().toString(), QStringLiteral("block"));
    QCOMPARE(page->outboundChooser(QStringLiteral("tun_tcpleft"))->currentData().toString(),
             QStringLiteral("socks-out"));
    QCOMPARE(page->outboundChooser(QStringLiteral("tun_udpleft"))->currentIndex(), -1);

    page->protocolChooser()->setCurrentIndex(1);
    emit page->protocolChooser()->activated(1);
    QTest::keyClicks(page->portField(), QStringLiteral("53"));
    page->findChild<QPushButton *>(QStringLiteral("addPortRule"))->click();
    QTRY_COMPARE(rowNames(page, "portRuleRow", "portRuleText"),
                 QStringList{QStringLiteral("UDP:53 → network_acceleration_fix.rule_editor_page.outbound_direct")});
    QVERIFY(page->portField()->text().isEmpty());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("port_rules"), QString()), QStringLiteral("UDP:53:direct"));

    QTest::keyClicks(page->portField(), QStringLiteral("abc"));
    QTest::keyClick(page->portField(), Qt::Key_Return);
    QCOMPARE(Snackbar::current(m_window.get())->text(), QStringLiteral("Error\nInvalid port number (1-65535)"));
    QCOMPARE(Snackbar::current(m_window.get())->kind(), Snackbar::Kind::Failure);

    // A duplicate shows in white on orange.
    page->portField()->setText(QStringLiteral("053"));
    emit page->portField()->textEdited(page->portField()->text());
    QTest::keyClick(page->portField(), Qt::Key_Return);
    Snackbar *duplicate = Snackbar::current(m_window.get());
    QCOMPARE(duplicate->text(), QStringLiteral("Duplicate Rule\nRule for UDP:53 already exists"));
    QCoreApplication::processEvents();
    QVERIFY(duplicate->styleSheet().contains(QStringLiteral("background:#ccef6c00")));
    QCOMPARE(page->portField()->text(), QStringLiteral("053"));
    page->portField()->clear();
    emit page->portField()->textEdited(QString());

    auto buttons = page->findChildren<QAbstractButton *>(QStringLiteral("deletePortRule"));
    buttons.removeIf([](QAbstractButton *b) { return b->isHidden(); });
    QCOMPARE(buttons.size(), 1);
    buttons.first()->click();
    QTRY_VERIFY(page->findChild<QLabel *>(QStringLiteral("noPortRules")));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("port_rules"), QStringLiteral("x")), QString());

    page->findChild<QPushButton *>(QStringLiteral("openAdvancedRules"))->click();
    OverlayDialog *advanced = OverlayDialog::topDialog(m_window.get());
    QVERIFY(advanced && advanced->findChild<AdvancedRulesPage *>());
    QVERIFY(advanced->isDismissible());
}

void TestRuleEditorPage::tunTabNarrow()
{
    m_window->resize(560, 760);
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    page->tabBar()->setCurrentIndex(2);
    QTRY_VERIFY(page->portRuleList()->isVisible());
    QVERIFY(!page->portRulesSideBySide());
    QCOMPARE(page->portRuleList()->height(), 120);
    page->findChild<QPushButton *>(QStringLiteral("openAdvancedRules"))->click();
    OverlayDialog *advanced = OverlayDialog::topDialog(m_window.get());
    QVERIFY(advanced && !advanced->isDismissible());
}

void TestRuleEditorPage::websiteRowsStackWhenNarrow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("stacked");
    QTest::newRow("wide") << 1000 << false;
    QTest::newRow("narrow") << 500 << true;
}

// The generator's four parts stand in one row when wide, in two rows (type and value, then
// action and add) when narrow; the final rule's chooser stands under its text, full width.
void TestRuleEditorPage::websiteRowsStackWhenNarrow()
{
    QFETCH(int, width);
    QFETCH(bool, stacked);
    QVERIFY(QDir().mkpath(rules()));
    QFile file(rules() + QStringLiteral("/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_window->resize(width, 800);
    auto *page = new RuleEditorPage(m_service.get(), m_window.get());
    page->resize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    page->tabBar()->setCurrentIndex(1);
    QTRY_COMPARE(page->isWideLayout(), !stacked);

    auto *chooser = page->findChild<QComboBox *>(QStringLiteral("finalRuleChooser"));
    QTRY_VERIFY(chooser->isVisible());
    QWidget *systemView = chooser->parentWidget();
    const QRect chooserBox = chooser->geometry();
    auto *finalTitle = systemView->findChild<QLabel *>(QStringLiteral("finalRuleTitle"));
    QVERIFY(finalTitle);
    QCOMPARE(chooserBox.top() > finalTitle->geometry().bottom(), stacked);
    if (stacked)
        QVERIFY(chooserBox.width() > systemView->width() * 3 / 4);

    page->state()->selectRow(1);
    QTRY_VERIFY(page->rightSideShowsEditor());
    QApplication::processEvents();
    auto *type = page->findChild<QComboBox *>(QStringLiteral("generatorType"));
    auto *action = page->findChild<QComboBox *>(QStringLiteral("generatorAction"));
    auto *add = page->findChild<QPushButton *>(QStringLiteral("generatorAdd"));
    QTRY_VERIFY(type->isVisible());
    QCOMPARE(page->valueField()->geometry().center().y(), type->geometry().center().y());
    QCOMPARE(add->geometry().center().y(), action->geometry().center().y());
    QCOMPARE(action->geometry().top() > type->geometry().bottom(), stacked);
}

QTEST_MAIN(TestRuleEditorPage)
#include "tst_rule_editor_page.moc"
