// The screen gallery: opens every screen in the light and the dark theme, at 1280 x 800 and
// at 560 x 800, fails when a visible text is a raw translation key or is cut off, and with
// QUILLON_SCREENS_DIR set saves each one there as <screen>-<theme>-<width>.png.
//
// A new screen is one line in screens() below: its name, whether it needs a signed-in
// account, and how to open it over the window it is given.

#include "account_fixture.h"

#include "aichat/ui/ai_chat_page.h"
#include "aichat/ui/chat_entry_dialogs.h"
#include "aichat/ui/chat_tree_view.h"
#include "core/database_service.h"
#include "shell/home_page.h"
#include "shell/login_dialog.h"
#include "shell/login_dialog_state.h"
#include "widgets/text_field.h"
#include "shell/settings_dialog.h"
#include "shell/theme_applier.h"
#include "shell/user_profile_page.h"
#include "widgets/elided_label.h"

#include <QAbstractButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

using namespace quillon;

namespace {

enum class Account { SignedOut, SignedIn };

struct Screen {
    QString name;
    Account account;
    std::function<void(QWidget *window)> open;
    // Whether the screen is up; by default, once a dialog is open.
    std::function<bool(QWidget *window)> shown = {};
};

// The AI chat page on a notebook of a few chats and folders, opened from the rail.
AIChatPage *chatPage(QWidget *window, bool withFolders = true)
{
    static std::unique_ptr<QTemporaryDir> dir;
    dir = std::make_unique<QTemporaryDir>();
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(dir->path());
    db.initialize();
    const auto add = [&db](const QString &title, const QString &parent, bool folder) {
        Note n;
        n.title = title;
        n.content = QString();
        n.parentId = parent;
        n.isFolder = folder ? 1 : 0;
        n.createdAt = n.updatedAt = QDateTime::currentDateTime();
        return db.insertNote(QStringLiteral("Default"), n);
    };
    if (withFolders) {
        const QString work = add(QStringLiteral("Work"), QStringLiteral("0"), true);
        add(QStringLiteral("Quarterly report outline"), work, false);
        const QString drafts = add(QStringLiteral("Drafts"), work, true);
        add(QStringLiteral("Cover letter"), drafts, false);
        add(QStringLiteral("Travel plans"), QStringLiteral("0"), true);
    }
    add(QStringLiteral("A question about sorting algorithms and their complexity in practice"), QStringLiteral("0"), false);
    add(QStringLiteral("Recipe ideas"), QStringLiteral("0"), false);

    AIChatPage::Hooks hooks;
    hooks.isBackgroundReady = [] { return true; };
    hooks.menuActionDelay = std::chrono::milliseconds(0);
    AIChatPage::setHooks(hooks);
    window->findChild<HomePage *>()->railButton(QStringLiteral("ai_chat"))->click();
    AIChatPage *page = nullptr;
    const bool loaded = QTest::qWaitFor([&] {
        page = window->findChild<AIChatPage *>();
        return page && !page->isLoading();
    }, 5000);
    AIChatPage::setHooks(std::nullopt);
    return loaded ? page : nullptr;
}

bool chatPageShown(QWidget *window)
{
    const auto *page = window->findChild<AIChatPage *>();
    return page && !page->isLoading();
}

Note entryTitled(AIChatPage *page, const QString &title)
{
    for (const ChatTreeRow &row : page->state()->visibleRows()) {
        if (row.note.title == title) {
            return row.note;
        }
    }
    return {};
}

SettingsDialog *settingsAt(QWidget *window, int tab)
{
    return showSettingsDialog(window, tab);
}

UserProfilePage *profilePage(QWidget *window)
{
    return qobject_cast<UserProfilePage *>(settingsAt(window, 0)->currentPage());
}

// Every screen of the application, one line each.
QList<Screen> screens()
{
    return {
        {"login", Account::SignedOut, [](QWidget *w) { OverlayDialog::run(new LoginDialog(w, false)); }},
        {"login-invalid", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(QStringLiteral("ada@example"));
             dialog->passwordField()->setText(QStringLiteral("12345"));
             dialog->state()->_submitForm();
             OverlayDialog::run(dialog);
         }},
        {"login-refused", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(AccountFixture::kEmail);
             dialog->passwordField()->setText(QStringLiteral("not-the-password"));
             dialog->state()->_submitForm();
             OverlayDialog::run(dialog);
         }},
        {"signup", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->switchMode(false);
             OverlayDialog::run(dialog);
         }},
        {"settings-profile", Account::SignedOut, [](QWidget *w) { settingsAt(w, 0); }},
        {"settings-profile-signed-in", Account::SignedIn, [](QWidget *w) { settingsAt(w, 0); }},
        {"settings-app", Account::SignedOut, [](QWidget *w) { settingsAt(w, 1); }},
        {"settings-about", Account::SignedOut, [](QWidget *w) { settingsAt(w, 2); }},
        {"change-email", Account::SignedIn, [](QWidget *w) { profilePage(w)->_clickChangeEmail(); }},
        {"change-password", Account::SignedIn, [](QWidget *w) { profilePage(w)->_clickChangePassword(); }},
        {"sign-out", Account::SignedIn, [](QWidget *w) { profilePage(w)->_showLogoutConfirmation(); }},
        {"message-failure", Account::SignedIn, [](QWidget *w) {
             profilePage(w)->_showMessageDialog(QStringLiteral("Failed to update password: Current password is incorrect"), true);
         }},
        {"ai-chat", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->state()->toggleFolderExpansion(entryTitled(page, QStringLiteral("Work")));
             page->state()->selectNote(entryTitled(page, QStringLiteral("Quarterly report outline")));
         }, chatPageShown},
        {"ai-chat-entry-menu", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             const QRect row = page->tree()->rowRect(1);
             page->_showNoteContextMenu(page->tree()->viewport()->mapToGlobal(row.center()), page->state()->visibleRows().at(1).note);
         }, [](QWidget *) { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }},
        {"ai-chat-rename", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->_renameNote(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
        {"ai-chat-new-folder", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->state()->selectNote(entryTitled(page, QStringLiteral("Work")));
             page->_showNewFolderDialog();
         }},
        {"ai-chat-folder-picker", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->showMoveToFolder(entryTitled(page, QStringLiteral("Recipe ideas")));
             if (auto *picker = qobject_cast<FolderPickerDialog *>(OverlayDialog::topDialog(w))) {
                 const QList<Note> folders = picker->state().candidates();
                 for (const Note &n : folders) {
                     if (n.title == QLatin1String("Work")) {
                         picker->toggle(*n.id);
                     } else if (n.title == QLatin1String("Drafts")) {
                         picker->choose(n);
                     }
                 }
             }
         }},
        {"ai-chat-folder-picker-empty", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w, false);
             page->showCopyToFolder(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
        {"delete-chat-entry", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->_deleteNote(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
        {"reset-legacy-password", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(QStringLiteral("old.user@example.net"));
             dialog->state()->_askForResetPassword();
             OverlayDialog::run(dialog);
         }},
    };
}

// The keys of the English texts, to recognise a key shown instead of its text.
class KeyCatalogue {
public:
    KeyCatalogue()
    {
        QFile file(QStringLiteral(":/assets/locales/en_US.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
            TranslationController::_flattenMap(QString(), root, m_keys);
            m_namespaces = root.keys();
        }
    }
    bool isEmpty() const { return m_keys.isEmpty(); }

    // A known key, or a dotted name in one of the texts' namespaces (a key without a text).
    bool isRawKey(const QString &text) const
    {
        static const QRegularExpression dotted(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$"));
        const QString t = text.trimmed();
        if (m_keys.contains(t)) {
            return true;
        }
        return dotted.match(t).hasMatch() && m_namespaces.contains(t.section(QLatin1Char('.'), 0, 0));
    }

private:
    TranslationController::Map m_keys;
    QStringList m_namespaces;
};

QString plain(const QLabel *label)
{
    if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    return label->text();
}

QString describe(const QWidget *w)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(w->metaObject()->className()),
            w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName());
}

// Shown to the user: visible up to the window and not clipped away by a scroll area.
bool isShown(const QWidget *w, const QWidget *window)
{
    return w->isVisibleTo(window) && !w->visibleRegion().isEmpty();
}

} // namespace

// What is wrong with the visible texts of a window: raw keys and cut-off texts.
QStringList findProblems(const QWidget *window, const KeyCatalogue &keys)
{
    QStringList problems;
    const auto check = [&](const QWidget *w, const QString &text, const char *what) {
        if (!text.isEmpty() && keys.isRawKey(text)) {
            problems << QStringLiteral("%1 shows the raw key \"%2\" (%3)").arg(describe(w), text, QLatin1String(what));
        }
    };
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!isShown(w, window)) {
            continue;
        }
        check(w, w->toolTip(), "tooltip");
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            const QString text = plain(label);
            check(w, text, "text");
            if (text.isEmpty() || label->pixmap().isNull() == false) {
                continue;
            }
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height() + 1) {
                    problems << QStringLiteral("%1 is cut off at the bottom: \"%2\"").arg(describe(w), text);
                }
            } else if (label->sizeHint().width() > label->width() + 1) {
                problems << QStringLiteral("%1 is cut off: \"%2\" needs %3 px, has %4")
                                    .arg(describe(w), text)
                                    .arg(label->sizeHint().width())
                                    .arg(label->width());
            }
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
            check(w, button->text(), "text");
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width() + 1) {
                problems << QStringLiteral("%1 is cut off: \"%2\" needs %3 px, has %4")
                                    .arg(describe(w), button->text())
                                    .arg(button->sizeHint().width())
                                    .arg(button->width());
            }
        } else if (const auto *combo = qobject_cast<const QComboBox *>(w)) {
            check(w, combo->currentText(), "text");
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            if (combo->fontMetrics().horizontalAdvance(combo->currentText()) > field.width()) {
                problems << QStringLiteral("%1 is cut off: \"%2\"").arg(describe(w), combo->currentText());
            }
        } else if (const auto *elided = qobject_cast<const ElidedLabel *>(w)) {
            check(w, elided->text(), "text");
            if (elided->isElided()) {
                problems << QStringLiteral("%1 is elided: \"%2\"").arg(describe(w), elided->text());
            }
        } else if (const auto *edit = qobject_cast<const QLineEdit *>(w)) {
            check(w, edit->placeholderText(), "placeholder");
        }
    }
    return problems;
}

class TestGallery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyScreen_data();
    void everyScreen();
    void plantedFaultsAreFound();
    void chineseTextsComplete();
};

void TestGallery::everyScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    const QList<Screen> all = screens();
    for (int i = 0; i < all.size(); ++i) {
        for (bool dark : {false, true}) {
            for (int width : {1280, 560}) {
                QTest::addRow("%s-%s-%d", qPrintable(all[i].name), dark ? "dark" : "light", width) << i << dark << width;
            }
        }
    }
}

void TestGallery::everyScreen()
{
    QFETCH(int, screen);
    QFETCH(bool, dark);
    QFETCH(int, width);
    const Screen entry = screens().at(screen);

    AccountFixture fixture({width, 800});
    if (entry.account == Account::SignedIn) {
        fixture.signIn();
    }
    AppSetting::setUserBoolConfig(QStringLiteral("dark_mode"), dark);
    // Another colour scheme than the default, for a look at it: QUILLON_GALLERY_SCHEME=blueM3.
    const QString scheme = qEnvironmentVariable("QUILLON_GALLERY_SCHEME");
    if (!scheme.isEmpty()) {
        AppSetting::setUserStringConfig(QStringLiteral("theme_scheme"), scheme);
    }
    fixture.theme->_loadThemeSettings();
    if (fixture.theme->isDarkMode() != dark) {
        fixture.theme->toggleTheme();
    }
    ThemeApplier::apply(fixture.theme->currentTheme());

    // The app's window as the user sees it: the home page under the screen.
    auto *layout = new QVBoxLayout(fixture.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomePage(fixture.window.get()));
    fixture.window->setFixedSize(width, 800);
    QCoreApplication::processEvents();

    entry.open(fixture.window.get());
    QVERIFY(QTest::qWaitFor([&] {
        return entry.shown ? entry.shown(fixture.window.get()) : fixture.topDialog() != nullptr;
    }, 5000));
    // Fades and layouts settle.
    QTest::qWait(450);

    const KeyCatalogue keys;
    QVERIFY(!keys.isEmpty());
    const QStringList problems = findProblems(fixture.window.get(), keys);

    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(dir, entry.name, dark ? "dark" : "light").arg(width);
        QVERIFY2(fixture.window->grab().save(file), qPrintable(file));
        // A popup menu is a window of its own.
        if (QWidget *popup = QApplication::activePopupWidget()) {
            const QString popupFile = QStringLiteral("%1/%2-%3-%4-popup.png").arg(dir, entry.name, dark ? "dark" : "light").arg(width);
            QVERIFY2(popup->grab().save(popupFile), qPrintable(popupFile));
        }
    }
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestGallery::plantedFaultsAreFound()
{
    AccountFixture fixture;
    const KeyCatalogue keys;
    auto *column = new QVBoxLayout(fixture.window.get());
    auto *raw = new QLabel(QStringLiteral("settings.userpage.title"), fixture.window.get());
    raw->setObjectName(QStringLiteral("plantedKey"));
    column->addWidget(raw);
    auto *missing = new QLabel(QStringLiteral("auth.login.no_such_text"), fixture.window.get());
    missing->setObjectName(QStringLiteral("plantedMissingKey"));
    column->addWidget(missing);
    auto *fine = new QLabel(QStringLiteral("api.example.com"), fixture.window.get());
    column->addWidget(fine);
    auto *cut = new QPushButton(QStringLiteral("A button text far too long for it"), fixture.window.get());
    cut->setObjectName(QStringLiteral("plantedCut"));
    cut->setFixedWidth(40);
    column->addWidget(cut);
    QCoreApplication::processEvents();

    const QString problems = findProblems(fixture.window.get(), keys).join(QLatin1Char('\n'));
    QVERIFY2(problems.contains(QLatin1String("QLabel(plantedKey) shows the raw key")), qPrintable(problems));
    QVERIFY2(problems.contains(QLatin1String("QLabel(plantedMissingKey) shows the raw key")), qPrintable(problems));
    QVERIFY2(problems.contains(QLatin1String("QPushButton(plantedCut) is cut off")), qPrintable(problems));
    QVERIFY2(!problems.contains(QLatin1String("api.example.com")), qPrintable(problems));
    QCOMPARE(problems.count(QLatin1Char('\n')), 2);
}

// The screens show Chinese texts from zh_CN alone: every English key has a Chinese text.
void TestGallery::chineseTextsComplete()
{
    const auto load = [](const QString &code) {
        QFile file(QStringLiteral(":/assets/locales/%1.json").arg(code));
        TranslationController::Map map;
        if (file.open(QIODevice::ReadOnly)) {
            TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(file.readAll()).object(), map);
        }
        return map;
    };
    const auto english = load(QStringLiteral("en_US"));
    const auto chinese = load(QStringLiteral("zh_CN"));
    QVERIFY(!english.isEmpty());
    QStringList missing;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (chinese.value(it.key()).isEmpty()) {
            missing << it.key();
        }
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"
