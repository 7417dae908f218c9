// Every file and folder chooser of the app, over its real dialog: accepted, cancelled, its
// window closed, and its page closed while it is open. Each time the waiting task ends
// (with the choice only when accepted) and no dialog stays alive; the sanitizer pass
// checks that nothing of a wait is left behind.

#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "widgets/file_chooser.h"
#include "nettools/rules/app_file_chooser.h"
#include "notes/editor/markdown_editor_platform.h"
#include "notes/shredder/file_crusher_page_state.h"
#include "sharing/tabs/shared_folders.h"
#include "sharing/tabs/shared_folders_card.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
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
    void listSpeaksTheLanguageShown_data();
    void listSpeaksTheLanguageShown();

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

// The chooser's list in the language the application shows, whatever the environment's
// locale: Qt's own texts, the dates and the sizes; and at the dialog's first size every
// column is wide enough for what it shows, so no date is cut.
void TestFileChoosers::listSpeaksTheLanguageShown_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("dateHeader");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("size");
    QTest::newRow("German") << "de_DE" << QString::fromUtf8("Änderungsdatum") << "18.12.26 14:02" << "5 Bytes";
    QTest::newRow("English") << "en_US" << "Date Modified" << "12/18/26 2:02 PM" << "5 bytes";
}

void TestFileChoosers::listSpeaksTheLanguageShown()
{
    QFETCH(QString, code);
    QFETCH(QString, dateHeader);
    QFETCH(QString, date);
    QFETCH(QString, size);
    // The environment's locale is neither.
    const QLocale system = QLocale::system();
    QVERIFY2(!system.name().startsWith(code.left(2)) || code == QLatin1String("en_US"), qPrintable(system.name()));
    TranslationController translations;
    QVERIFY(translations.changeLocale(code));
    auto back = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Unterordner")));
    QFile file(folder.filePath(QStringLiteral("notiz.txt")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("hallo"), qint64(5));
    QVERIFY(file.flush()); // before the time is set, or the write would set it again
    QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 18), QTime(14, 2)), QFileDevice::FileModificationTime));
    file.close();

    QWidget window;
    window.resize(1366, 768);
    window.show();
    Run run;
    runChooser([&](QWidget *owner) { return FileChooser::choose(owner, FileChooser::Pick::OneFile, {}, folder.path()); },
               &window, &run);
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog *>()) && dialog->isVisible());
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(view && view->isVisible());
    const QAbstractItemModel *model = view->model();
    const auto row = [&](const QString &name) {
        for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
            if (model->index(r, 0, view->rootIndex()).data().toString() == name)
                return r;
        }
        return -1;
    };
    QTRY_VERIFY(row(QStringLiteral("notiz.txt")) >= 0 && row(QStringLiteral("Unterordner")) >= 0);
    const int fileRow = row(QStringLiteral("notiz.txt"));
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), dateHeader);
    QCOMPARE(model->index(fileRow, 3, view->rootIndex()).data().toString(), date);
    QCOMPARE(model->index(fileRow, 1, view->rootIndex()).data().toString(), size);

    // Every text fits its column, and every column the list.
    QHeaderView *header = view->header();
    QString cut;
    const auto fits = [&] {
        cut.clear();
        int total = 0;
        for (int c = 0; c < header->count(); ++c) {
            total += header->sectionSize(c);
            if (header->sectionSize(c) < header->sectionSizeHint(c))
                cut += QStringLiteral("header %1; ").arg(model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                const QModelIndex index = model->index(r, c, view->rootIndex());
                if (view->visualRect(index).width() < view->sizeHintForIndex(index).width())
                    cut += index.data().toString() + QStringLiteral("; ");
            }
        }
        if (total > view->viewport()->width())
            cut += QStringLiteral("the columns are wider than the list; ");
        return cut.isEmpty();
    };
    QTRY_VERIFY2(fits(), qPrintable(cut));
    dialog->reject();
    QTRY_VERIFY(run.ended);
    QTRY_COMPARE(liveFileDialogs(), 0);
}

QTEST_MAIN(TestFileChoosers)

#include "tst_file_choosers.moc"
