#include "core/app_setting.h"
#include "fakes/test_support.h"
#include "native/fake_channel.h"
#include "nettools/advanced_rules_page.h"
#include "nettools/rule_editor_page.h"
#include "proxy/proxy_service.h"
#include "widgets/overlay_dialog.h"

#include <QApplication>
#include <QClipboard>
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

using namespace quillon;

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

QTEST_MAIN(TestRuleEditorPage)
#include "tst_rule_editor_page.moc"
