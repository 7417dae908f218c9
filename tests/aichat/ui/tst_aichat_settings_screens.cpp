// The AI settings screens driven as the user drives them: the dialog's pages, the switches
// seen by an open chat page, the model form with its address help, the prompt editor's
// files and the use-prompt sheet.
#include "aichat/catalogue/ai_model.h"
#include "aichat/ui/ai_models_page.h"
#include "aichat/ui/aichat_setting_dialog.h"
#include "aichat/ui/prompts_page.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "widgets/drop_down.h"
#include "widgets/text_field.h"
#include "widgets/toggle_switch.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QFrame>
#include <QApplication>
#include <QMap>
#include <cmath>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace quillon;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QPushButton *buttonWithText(QWidget *in, const QString &text)
{
    for (QPushButton *b : in->findChildren<QPushButton *>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// What the chat page does with its drop-down: the enabled models, reloaded when told.
class ModelDropDownStandIn : public QComboBox {
public:
    ModelDropDownStandIn()
    {
        reload();
        AIModel::addModelsChangedListener([this] { reload(); }, this);
    }
    void reload()
    {
        clear();
        for (const AIModel &m : AIModel::getAllEnabledModels())
            addItem(m.productName, m.id);
    }
};

} // namespace

class TestAichatSettingsScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dialogOpensAtIndex_data();
    void dialogOpensAtIndex();
    void switchingOffReachesOpenChatPage();
    void qwenHelpFillsAddressAndSaves();
    void invalidFormStaysOpenAndKeyIsMasked();
    void formSaysWhatATokenLimitSends();
    void promptEditorWritesRenamesAndDeletes();
    void usePromptSendsAndCloses();
    void promptCardsKeepTheirShape_data();
    void promptCardsKeepTheirShape();

private:
    QString promptsDir() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/prompts"; }
    OverlayDialog *top() const { return OverlayDialog::topDialog(m_window.get()); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QWidget> m_window;
};

void TestAichatSettingsScreens::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    m_window = std::make_unique<QWidget>();
    m_window->resize(1100, 800);
    m_window->show();
}

void TestAichatSettingsScreens::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_data.reset();
    m_settings.reset();
}

void TestAichatSettingsScreens::dialogOpensAtIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("prompts");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestAichatSettingsScreens::dialogOpensAtIndex()
{
    QFETCH(int, index);
    QFETCH(bool, prompts);
    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), index);
    QCOMPARE(top(), dialog);
    QCOMPARE(qobject_cast<PromptsPage *>(dialog->currentPage()) != nullptr, prompts);
    QCOMPARE(qobject_cast<AIModelsPage *>(dialog->currentPage()) != nullptr, !prompts);
    QCOMPARE(dialog->sidebarButton(1)->isChecked(), prompts);
    dialog->sidebarButton(prompts ? 0 : 1)->click();
    QCOMPARE(qobject_cast<PromptsPage *>(dialog->currentPage()) != nullptr, !prompts);
    dialog->done(QDialog::Rejected);
}

void TestAichatSettingsScreens::switchingOffReachesOpenChatPage()
{
    const QList<AIModel> builtIn = AIModel::builtInModels();
    for (const AIModel &m : builtIn)
        QVERIFY(AppSetting::setUserBoolConfig(m.id, m.id == builtIn[0].id || m.id == builtIn[1].id));
    ModelDropDownStandIn chatDropDown;
    QCOMPARE(chatDropDown.count(), 2);

    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), 0);
    auto *page = qobject_cast<AIModelsPage *>(dialog->currentPage());
    QVERIFY(page);
    auto *first = page->findChild<ToggleSwitch *>("enabled:" + builtIn[0].id);
    auto *second = page->findChild<ToggleSwitch *>("enabled:" + builtIn[1].id);
    QVERIFY(first && second);
    QVERIFY(first->isChecked());
    first->click();
    QVERIFY(!first->isChecked());
    QCOMPARE(chatDropDown.count(), 1);
    QCOMPARE(chatDropDown.itemData(0).toString(), builtIn[1].id);
    // The last one stays on.
    second->click();
    QVERIFY(second->isChecked());
    QCOMPARE(chatDropDown.count(), 1);
    QVERIFY(AppSetting::getUserBoolConfig(builtIn[1].id, false));
    dialog->done(QDialog::Rejected);
}

void TestAichatSettingsScreens::qwenHelpFillsAddressAndSaves()
{
    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), 0);
    auto *page = qobject_cast<AIModelsPage *>(dialog->currentPage());
    page->_showModelDialog(std::nullopt, false);
    auto *form = qobject_cast<AIModelDialog *>(top());
    QVERIFY(form);
    QVERIFY(!form->isDismissible());
    auto *provider = form->findChild<DropDown *>("providerDropDown");
    provider->setCurrentIndex(provider->findData(int(ModelType::qwen)));
    form->findChild<QToolButton *>("baseUrlHelp")->click();
    OverlayDialog *help = top();
    QVERIFY(help && help != form);
    auto *copy = help->findChild<QToolButton *>("copyExampleBaseUrl");
    QVERIFY(copy);
    QPointer<OverlayDialog> helpAlive(help);
    copy->click();
    QTRY_VERIFY(!helpAlive);
    QCOMPARE(form->baseUrlField()->text(), AIModel::kQwenInternationalBaseUrl);

    form->findChild<TextField *>("displayNameField")->setText("Qwen mine");
    const QList<TextField *> fields = form->findChildren<TextField *>();
    for (TextField *f : fields) {
        if (f->text().isEmpty())
            f->setText("qwen-max");
    }
    form->apiKeyField()->setText("sk-qwen");
    QPointer<AIModelDialog> formAlive(form);
    form->findChild<QPushButton *>("modelConfirm")->click();
    QTRY_VERIFY(!formAlive);
    QTRY_COMPARE(AIModel::getCustomModels().size(), 1);
    const AIModel saved = AIModel::getCustomModels().first();
    QCOMPARE(saved.baseUrl, AIModel::kQwenInternationalBaseUrl);
    QCOMPARE(saved.type, ModelType::qwen);
    QCOMPARE(saved.productName, QStringLiteral("Qwen mine"));
    QVERIFY(AppSetting::getUserBoolConfig(saved.id, false));
    QVERIFY(page->findChild<ToggleSwitch *>("enabled:" + saved.id));
    dialog->done(QDialog::Rejected);
}

void TestAichatSettingsScreens::invalidFormStaysOpenAndKeyIsMasked()
{
    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), 0);
    auto *page = qobject_cast<AIModelsPage *>(dialog->currentPage());
    page->_showModelDialog(std::nullopt, false);
    auto *form = qobject_cast<AIModelDialog *>(top());
    QVERIFY(form);
    QCOMPARE(form->apiKeyField()->lineEdit()->echoMode(), QLineEdit::Password);
    form->baseUrlField()->setText("abc");
    QVERIFY(form->baseUrlWarning()->isHidden());
    form->findChild<QPushButton *>("modelConfirm")->click();
    QCoreApplication::processEvents();
    QCOMPARE(top(), form);
    QCOMPARE(form->baseUrlField()->errorKey(), QStringLiteral("settings.ai_models.model_info.base_url_error"));
    QCOMPARE(form->apiKeyField()->errorKey(), QStringLiteral("settings.ai_models.model_info.api_key_error"));
    form->baseUrlField()->setText("http://127.0.0.1:8080/v1");
    QVERIFY(!form->baseUrlWarning()->isHidden());
    form->done(QDialog::Rejected);
    QCOMPARE(AIModel::getCustomModels().size(), 0);
    dialog->done(QDialog::Rejected);
}

// A limit above what the provider's models write is capped when sent; the form says what is
// sent instead, and a limit they can write is sent as it stands.
void TestAichatSettingsScreens::formSaysWhatATokenLimitSends()
{
    TranslationController translations;
    translations.initTranslations();
    QVERIFY(translations.changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(&translations);
    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), 0);
    auto *page = qobject_cast<AIModelsPage *>(dialog->currentPage());
    page->_showModelDialog(std::nullopt, false);
    auto *form = qobject_cast<AIModelDialog *>(top());
    QVERIFY(form);
    auto *provider = form->findChild<DropDown *>("providerDropDown");
    auto *cap = form->findChild<QLabel *>("maxTokensCap");
    QVERIFY(cap);
    const auto fieldWith = [form](const QString &text) -> TextField * {
        for (TextField *f : form->findChildren<TextField *>()) {
            if (f->text() == text)
                return f;
        }
        return nullptr;
    };
    TextField *maxTokens = fieldWith(QString::number(AIModel::kDefaultMaxTokens));
    QVERIFY(maxTokens);

    provider->setCurrentIndex(provider->findData(int(ModelType::claude)));
    QTRY_VERIFY(cap->text().contains(QStringLiteral("128000")));
    QVERIFY(cap->text().contains(QStringLiteral("409600")));
    QVERIFY(cap->isVisible());
    maxTokens->setText(QStringLiteral("32000"));
    QTRY_VERIFY(!cap->text().contains(QStringLiteral("32000")));
    provider->setCurrentIndex(provider->findData(int(ModelType::gemini)));
    maxTokens->setText(QStringLiteral("409600"));
    QTRY_VERIFY(cap->text().contains(QStringLiteral("65536")));
    QVERIFY(cap->text().contains(QStringLiteral("409600")));
    form->done(QDialog::Rejected);
    dialog->done(QDialog::Rejected);
    ServiceLocator::remove<TranslationController>();
}

void TestAichatSettingsScreens::promptEditorWritesRenamesAndDeletes()
{
    QVERIFY(QDir().mkpath(promptsDir()));
    put(promptsDir() + "/first.txt", "one");
    AichatSettingDialog *dialog = showAichatSettingDialog(m_window.get(), 1);
    auto *page = qobject_cast<PromptsPage *>(dialog->currentPage());
    QTRY_VERIFY(!page->isLoading());
    QCOMPARE(page->promptsDir(), promptsDir());
    QCOMPARE(page->state().prompts().size(), 3);

    // A new prompt whose title holds characters a file name cannot.
    page->titleField()->setText("a/b:c");
    page->contentField()->setPlainText("text");
    page->findChild<QPushButton *>("savePrompt")->click();
    QCOMPARE(page->header()->text(), trKey("settings.prompts.edit"));
    QTRY_VERIFY(QFile::exists(promptsDir() + "/a_b_c.txt"));
    QTRY_COMPARE(page->state().selected()->filePath, promptsDir() + "/a_b_c.txt");

    // Renaming moves the file.
    page->titleField()->setText("renamed");
    page->findChild<QPushButton *>("savePrompt")->click();
    QTRY_VERIFY(QFile::exists(promptsDir() + "/renamed.txt"));
    QTRY_VERIFY(!QFile::exists(promptsDir() + "/a_b_c.txt"));

    // A title that would write over another prompt's file is refused.
    page->_createNewPrompt();
    page->titleField()->setText("first");
    page->contentField()->setPlainText("other");
    page->findChild<QPushButton *>("savePrompt")->click();
    QCOMPARE(page->state().prompts().size(), 4);

    // Deleting the selected prompt clears the fields and removes its file.
    const int index = int(page->state().prompts().size()) - 1;
    QCOMPARE(page->state().prompts().at(index).title, QStringLiteral("renamed"));
    page->_selectPrompt(index);
    page->_deletePrompt(index);
    OverlayDialog *confirm = top();
    QVERIFY(confirm && confirm != dialog);
    QPushButton *yes = buttonWithText(confirm, trKey("settings.prompts.delete_button"));
    QVERIFY(yes);
    yes->click();
    QTRY_VERIFY(!QFile::exists(promptsDir() + "/renamed.txt"));
    QCOMPARE(page->state().selectedIndex(), -1);
    QVERIFY(page->titleField()->text().isEmpty());
    QVERIFY(page->contentField()->toPlainText().isEmpty());
    QCOMPARE(page->header()->text(), trKey("settings.prompts.create_new"));
    QVERIFY(QFile::exists(promptsDir() + "/first.txt"));
    dialog->done(QDialog::Rejected);
}

void TestAichatSettingsScreens::usePromptSendsAndCloses()
{
    QVERIFY(QDir().mkpath(promptsDir()));
    put(promptsDir() + "/blank.txt", "   ");
    QStringList sent;
    auto *sheet = new UsePromptPage(m_window.get(), [&](const QString &text) { sent << text; });
    OverlayDialog::run(sheet);
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(sheet->prompts().size(), 3);
    QCOMPARE(sheet->prompts().first().content, QStringLiteral("   "));
    QPointer<UsePromptPage> alive(sheet);
    sheet->_usePrompt(sheet->prompts().first().content);
    // The sheet hands the text over as it is; the chat page sends nothing for blanks.
    QCOMPARE(sent, QStringList{"   "});
    QTRY_VERIFY(!alive);
}

void TestAichatSettingsScreens::promptCardsKeepTheirShape_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 1280;
    QTest::newRow("narrow") << 560;
}

// Cards are 1.5 times as wide as high; a long prompt is cut with an ellipsis, a short one is not.
void TestAichatSettingsScreens::promptCardsKeepTheirShape()
{
    QFETCH(int, width);
    QVERIFY(QDir().mkpath(promptsDir()));
    put(promptsDir() + "/long.txt", QString(QStringLiteral("Summarise the following text in plain words. ")).repeated(40).toUtf8());
    put(promptsDir() + "/short.txt", "Be brief.");
    m_window->resize(width, 800);
    auto *sheet = new UsePromptPage(m_window.get(), [](const QString &) {});
    OverlayDialog::run(sheet);
    QTRY_VERIFY(!sheet->isLoading());
    QApplication::processEvents();
    const auto cards = sheet->findChildren<QFrame *>(QStringLiteral("promptCard"));
    QCOMPARE(cards.size(), 4);
    QTRY_VERIFY(cards.first()->width() > 100);
    for (QFrame *card : cards) {
        const double ratio = double(card->width()) / card->height();
        QVERIFY2(std::abs(ratio - 1.5) < 0.05, qPrintable(QString::number(ratio)));
    }
    QMap<QString, bool> elided;
    for (QWidget *text : sheet->findChildren<QWidget *>(QStringLiteral("promptText")))
        elided.insert(text->toolTip().left(9), text->property("elided").toBool());
    QCOMPARE(elided.value(QStringLiteral("Summarise")), true);
    QCOMPARE(elided.value(QStringLiteral("Be brief.")), false);
    sheet->done(QDialog::Rejected);
}

QTEST_MAIN(TestAichatSettingsScreens)
#include "tst_aichat_settings_screens.moc"
