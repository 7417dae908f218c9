// Every file and folder chooser of the app, over its real dialog: accepted, cancelled, its
// window closed, and its page closed while it is open. Each time the waiting task ends
// (with the choice only when accepted) and no dialog stays alive; the sanitizer pass
// checks that nothing of a wait is left behind.

#include "fakes/test_support.h"
#include "nettools/rules/app_file_chooser.h"
#include "notes/editor/markdown_editor_platform.h"
#include "notes/shredder/file_crusher_page_state.h"
#include "sharing/tabs/shared_folders.h"
#include "sharing/tabs/shared_folders_card.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace quillon;

namespace {

// One chooser, opened over `owner`; answers what it chose (a list of paths), none when it
// chose nothing.
using Chooser = std::function<QCoro::Task<std::optional<QStringList>>(QWidget *owner)>;

QCoro::Task<std::optional<QStringList>> asList(QCoro::Task<std::optional<QString>> one)
{
    const std::optional<QString> path = co_await std::move(one);
    if (!path)
        co_return std::nullopt;
    co_return QStringList{*path};
}

struct Run {
    bool ended = false;
    std::optional<QStringList> chosen;
};

QCoro::Task<void> runChooser(Chooser chooser, QWidget *owner, Run *run)
{
    run->chosen = co_await chooser(owner);
    run->ended = true;
}

int liveFileDialogs()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets())
        count += qobject_cast<QFileDialog *>(widget) ? 1 : 0;
    return count;
}

enum class Ending { Accept, Cancel, CloseDialogWindow, ClosePage };

} // namespace

Q_DECLARE_METATYPE(Chooser)
Q_DECLARE_METATYPE(Ending)

class TestFileChoosers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyEndingEndsTheWait_data();
    void everyEndingEndsTheWait();

private:
    testing::ScopedSettings m_settings;
    QTemporaryDir m_files;
};

void TestFileChoosers::initTestCase()
{
    QVERIFY(m_files.isValid());
    QFile file(m_files.filePath(QStringLiteral("picked.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    FileCrusherChoosers::reset();
    AppFileChooser::setChooser({});
    SharedFoldersCard::setFolderChooser({});
}

void TestFileChoosers::everyEndingEndsTheWait_data()
{
    QTest::addColumn<Chooser>("chooser");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<Ending>("ending");
    const QList<std::tuple<const char *, Chooser, bool>> choosers{
        {"shredder files", [](QWidget *owner) { return FileCrusherChoosers::current().pickFiles(owner); }, false},
        {"shredder folder", [](QWidget *owner) { return asList(FileCrusherChoosers::current().pickFolder(owner)); }, true},
        {"per-app lists", [](QWidget *owner) { return asList(AppFileChooser::choose(owner)); }, false},
        {"markdown export", [](QWidget *owner) {
             return [](QWidget *owner) -> QCoro::Task<std::optional<QStringList>> {
                 DesktopEditorPlatform platform(owner);
                 co_return co_await asList(platform.chooseDirectory());
             }(owner);
         }, true},
        {"shared folders", [](QWidget *owner) {
             // The card's own "Add folder"; what it chose shows in its list.
             return [](QWidget *owner) -> QCoro::Task<std::optional<QStringList>> {
                 auto folders = std::make_shared<SharedFolders>();
                 QPointer<SharedFoldersCard> card = new SharedFoldersCard(folders.get(), owner);
                 co_await card->_addFolder();
                 if (folders->folders().isEmpty())
                     co_return std::nullopt;
                 co_return folders->folders();
             }(owner);
         }, true},
    };
    for (const auto &[name, chooser, folder] : choosers) {
        QTest::addRow("%s, accepted", name) << chooser << folder << Ending::Accept;
        QTest::addRow("%s, cancelled", name) << chooser << folder << Ending::Cancel;
        QTest::addRow("%s, dialog window closed", name) << chooser << folder << Ending::CloseDialogWindow;
        QTest::addRow("%s, page closed", name) << chooser << folder << Ending::ClosePage;
    }
}

void TestFileChoosers::everyEndingEndsTheWait()
{
    QFETCH(Chooser, chooser);
    QFETCH(bool, folder);
    QFETCH(Ending, ending);
    QWidget window;
    window.resize(900, 700);
    window.show();
    QPointer<QWidget> page = new QWidget(&window);
    page->show();
    Run run;
    runChooser(chooser, page, &run);

    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog *>()) && dialog->isVisible());
    const bool nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
    QVERIFY(!run.ended);
    // Every chooser opens in the user's home folder, not wherever the process was started.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    const QString path = folder ? m_files.path() : m_files.filePath(QStringLiteral("picked.txt"));
    switch (ending) {
    case Ending::Accept:
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
        break;
    case Ending::Cancel:
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        break;
    case Ending::CloseDialogWindow:
        dialog->close();
        break;
    case Ending::ClosePage:
        delete page;
        break;
    }
    QTRY_VERIFY(run.ended);
    if (ending == Ending::Accept)
        QCOMPARE(run.chosen, std::optional<QStringList>(QStringList{path}));
    else
        QCOMPARE(run.chosen, std::nullopt);
    QTRY_COMPARE(liveFileDialogs(), 0);
    // Qt's own dialog, the same on every desktop.
    QVERIFY(nonNative);
}

QTEST_MAIN(TestFileChoosers)

#include "tst_file_choosers.moc"
