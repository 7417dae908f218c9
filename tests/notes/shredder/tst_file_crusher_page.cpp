// The file shredder page: the stored level, picking files and a folder through replaced
// choosers, the confirmation, a run's progress as the page shows it, and the notices at
// its end. Texts are compared as their keys (no translations are loaded).
#include "core/account/backend_client.h"
#include "core/account/event_logging_service.h"
#include "core/appearance/theme_controller.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "notes/shredder/file_crusher_page.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace quillon;
using namespace std::chrono_literals;

class TestFileCrusherPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void storedLevelIsChosen_data();
    void storedLevelIsChosen();
    void choosingALevelStoresIt();
    void emptySelectionSaysSo();
    void pickedFilesReplaceTheSelection();
    void pickedFolderIsTheWholeSelection();
    void failedChoosersShowNotices();
    void emptySelectionStartsNoRun();
    void confirmationStartsTheRunOnlyOnYes();
    void startIconReadsInBothThemes_data();
    void startIconReadsInBothThemes();
    void runShowsProgressPerFile();
    void failedFilesAreNamedAtTheEnd();
    void leavingThePageDuringARun();
    void quitDuringARunSaysItIsFinishing();

private:
    // Two files picked and a run started whose first pause waits until the gate opens;
    // `entered` is released once the run waits there.
    struct HeldRun {
        QString a;
        QString b;
        std::shared_ptr<QSemaphore> gate;
        std::shared_ptr<QSemaphore> entered;
    };
    HeldRun startHeldRun();
    QString makeFile(const QString &name, const QByteArray &data);
    QList<UsageEvent> eventsNamed(const QString &name) const;
    QPushButton *dialogButton(const QString &text) const;

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<fakes::FakeBackend> m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    FileCrusherPage *m_page = nullptr;
};

void TestFileCrusherPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    auto &logging = EventLoggingService::instance();
    logging.resetForTesting();
    logging.setTimingForTesting(600s, 2s);
    m_backend = std::make_unique<fakes::FakeBackend>();
    QVERIFY(m_backend->listen());
    BackendClientOptions options;
    options.baseUrl = m_backend->baseUrl();
    options.anonKey = m_backend->anonKey();
    testing::await(logging.initialize(std::make_shared<BackendClient>(options)));
    m_dir = std::make_unique<QTemporaryDir>();
    FileCrusherChoosers::reset();
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 700);
}

void TestFileCrusherPage::cleanup()
{
    m_page = nullptr;
    m_window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(FileShredder::activeRuns(), 0, 30000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FileCrusherChoosers::reset();
    EventLoggingService::instance().resetForTesting();
    m_dir.reset();
    m_backend.reset();
    m_settings.reset();
}

QString TestFileCrusherPage::makeFile(const QString &name, const QByteArray &data)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(data);
    }
    return path;
}

QList<UsageEvent> TestFileCrusherPage::eventsNamed(const QString &name) const
{
    QList<UsageEvent> out;
    for (const UsageEvent &e : EventLoggingService::instance().queue()) {
        if (e.event_name == name) {
            out.append(e);
        }
    }
    return out;
}

QPushButton *TestFileCrusherPage::dialogButton(const QString &text) const
{
    OverlayDialog *dialog = OverlayDialog::topDialog(m_window.get());
    if (!dialog) {
        return nullptr;
    }
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

namespace {

FileCrusherPage *openPage(QWidget *window)
{
    auto *page = new FileCrusherPage(window);
    page->resize(window->size());
    window->show();
    page->state()->setShredderSeamsForTesting(nullptr, [](std::chrono::milliseconds) {});
    return page;
}

void pickFiles(std::optional<QStringList> answer)
{
    FileCrusherChoosers::current().pickFiles = [answer](QWidget *) -> QCoro::Task<std::optional<QStringList>> {
        co_return answer;
    };
}

} // namespace

void TestFileCrusherPage::storedLevelIsChosen_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("nothing stored") << QString() << "medium";
    QTest::newRow("dod") << "dod" << "dod";
    QTest::newRow("gutmann") << "gutmann" << "gutmann";
    QTest::newRow("unknown") << "extreme" << "medium";
    QTest::newRow("other case") << "LOW" << "medium";
}

void TestFileCrusherPage::storedLevelIsChosen()
{
    QFETCH(QString, stored);
    QFETCH(QString, chosen);
    if (!stored.isEmpty()) {
        AppSetting::setUserStringConfig(FileCrusherPageState::kLevelKey, stored);
    }
    m_page = openPage(m_window.get());
    QCOMPARE(m_page->state()->chosenLevel(), chosen);
    QVERIFY(m_page->levelButton(chosen)->isChecked());
    QCOMPARE(eventsNamed(QStringLiteral("inFileCrusher")).size(), 1);
    QVERIFY(!eventsNamed(QStringLiteral("inFileCrusher")).first().parameters.has_value());
    QVERIFY(m_page->startButton()->isHidden());
}

void TestFileCrusherPage::choosingALevelStoresIt()
{
    m_page = openPage(m_window.get());
    QCOMPARE(m_page->state()->levels().size(), 5);
    QStringList keys;
    QList<int> passes;
    for (const auto &level : m_page->state()->levels()) {
        keys << level.key;
        passes << level.passes;
    }
    QCOMPARE(keys, (QStringList{"low", "medium", "high", "dod", "gutmann"}));
    QCOMPARE(passes, (QList<int>{1, 3, 7, 7, 35}));
    m_page->levelButton(QStringLiteral("high"))->click();
    QCOMPARE(m_page->state()->chosenLevel(), QStringLiteral("high"));
    QCOMPARE(AppSetting::getUserStringConfig(FileCrusherPageState::kLevelKey, {}), QStringLiteral("high"));
}

void TestFileCrusherPage::emptySelectionSaysSo()
{
    const auto caption = [this] {
        auto *label = m_page->findChild<QLabel *>(QStringLiteral("noFilesSelected"));
        return label && label->isVisible() ? label->text() : QString();
    };
    m_page = openPage(m_window.get());
    QTRY_COMPARE(caption(), QStringLiteral("file_crusher.no_files_selected"));
    QVERIFY(m_page->startButton()->isHidden());

    pickFiles(QStringList{QStringLiteral("/tmp/a")});
    testing::await(m_page->state()->_selectFiles());
    QCOMPARE(caption(), QString());
    m_page->removeButtons().first()->click();
    QVERIFY(m_page->state()->selection().isEmpty());
    QTRY_COMPARE(caption(), QStringLiteral("file_crusher.no_files_selected"));
}

void TestFileCrusherPage::pickedFilesReplaceTheSelection()
{
    m_page = openPage(m_window.get());
    pickFiles(QStringList{QStringLiteral("/tmp/a"), QString(), QStringLiteral("/tmp/b")});
    m_page->selectFilesButton()->click();
    QTRY_COMPARE(m_page->state()->selection(), (QStringList{"/tmp/a", "/tmp/b"}));
    QCOMPARE(m_page->removeButtons().size(), 2);
    QVERIFY(!m_page->startButton()->isHidden());

    pickFiles(std::nullopt); // cancelled
    testing::await(m_page->state()->_selectFiles());
    QCOMPARE(m_page->state()->selection(), (QStringList{"/tmp/a", "/tmp/b"}));

    m_page->removeButtons().first()->click();
    QCOMPARE(m_page->state()->selection(), QStringList{"/tmp/b"});
    pickFiles(QStringList{QStringLiteral("/tmp/c")});
    testing::await(m_page->state()->_selectFiles());
    QCOMPARE(m_page->state()->selection(), QStringList{"/tmp/c"});
}

void TestFileCrusherPage::pickedFolderIsTheWholeSelection()
{
    m_page = openPage(m_window.get());
    pickFiles(QStringList{QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")});
    testing::await(m_page->state()->_selectFiles());
    QString answer = m_dir->path();
    FileCrusherChoosers::current().pickFolder = [&answer](QWidget *) -> QCoro::Task<std::optional<QString>> {
        co_return answer;
    };
    testing::await(m_page->state()->_selectFolder());
    QCOMPARE(m_page->state()->selection(), QStringList{m_dir->path()});
    FileCrusherChoosers::current().pickFolder = [](QWidget *) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    testing::await(m_page->state()->_selectFolder());
    QCOMPARE(m_page->state()->selection(), QStringList{m_dir->path()});
}

void TestFileCrusherPage::failedChoosersShowNotices()
{
    m_page = openPage(m_window.get());
    pickFiles(QStringList{QStringLiteral("/tmp/kept")});
    testing::await(m_page->state()->_selectFiles());
    FileCrusherChoosers::current().pickFiles = [](QWidget *) -> QCoro::Task<std::optional<QStringList>> {
        throw std::runtime_error("no portal");
        co_return std::nullopt;
    };
    FileCrusherChoosers::current().pickFolder = [](QWidget *) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("no portal");
        co_return std::nullopt;
    };
    QSignalSpy notices(m_page->state(), &FileCrusherPageState::notice);
    testing::await(m_page->state()->_selectFiles());
    testing::await(m_page->state()->_selectFolder());
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("file_crusher.error.file_selection"));
    QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("file_crusher.error.folder_selection"));
    QCOMPARE(m_page->state()->selection(), QStringList{"/tmp/kept"});
    QTRY_VERIFY(Snackbar::current(m_window.get()));
}

void TestFileCrusherPage::emptySelectionStartsNoRun()
{
    m_page = openPage(m_window.get());
    QSignalSpy notices(m_page->state(), &FileCrusherPageState::notice);
    m_page->state()->_startShredding();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("file_crusher.error.no_files"));
    QVERIFY(!m_page->state()->isRunning());
    QVERIFY(eventsNamed(QStringLiteral("startShredding")).isEmpty());
}

void TestFileCrusherPage::confirmationStartsTheRunOnlyOnYes()
{
    m_page = openPage(m_window.get());
    const QString path = makeFile(QStringLiteral("doomed"), "doomed");
    pickFiles(QStringList{path});
    testing::await(m_page->state()->_selectFiles());

    m_page->startButton()->click();
    QTRY_VERIFY(dialogButton(QStringLiteral("file_crusher.confirmation.cancel")));
    dialogButton(QStringLiteral("file_crusher.confirmation.cancel"))->click();
    QTRY_VERIFY(!OverlayDialog::topDialog(m_window.get()));
    QVERIFY(!m_page->state()->isRunning());
    QVERIFY(QFile::exists(path));

    // Enter is the safe answer: shredding cannot be undone, so it must be chosen.
    m_page->startButton()->click();
    QTRY_VERIFY(dialogButton(QStringLiteral("file_crusher.confirmation.cancel")));
    QVERIFY(!dialogButton(QStringLiteral("file_crusher.confirmation.confirm"))->isDefault());
    QTest::keyClick(OverlayDialog::topDialog(m_window.get()), Qt::Key_Return);
    QTRY_VERIFY(!OverlayDialog::topDialog(m_window.get()));
    QVERIFY(!m_page->state()->isRunning());
    QVERIFY(QFile::exists(path));

    m_page->startButton()->click();
    QTRY_VERIFY(dialogButton(QStringLiteral("file_crusher.confirmation.confirm")));
    dialogButton(QStringLiteral("file_crusher.confirmation.confirm"))->click();
    QTRY_VERIFY(m_page->showsProgress() || !QFile::exists(path));
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->state()->isRunning(), 30000);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(eventsNamed(QStringLiteral("startShredding")).size(), 1);
}

void TestFileCrusherPage::startIconReadsInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The start button is outlined on the page: its icon must stand out from the page, not be
// white on white.
void TestFileCrusherPage::startIconReadsInBothThemes()
{
    QFETCH(bool, dark);
    const ColorScheme scheme = ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme);
    const QPalette palette = (dark ? ThemeGenerator::dark(scheme) : ThemeGenerator::light(scheme)).palette;
    m_window->setPalette(palette);
    m_page = openPage(m_window.get());
    const QImage icon = m_page->startButton()->icon().pixmap(20).toImage();
    const QColor page = palette.color(QPalette::Window);
    int inked = 0;
    int faint = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            ++inked;
            faint += std::abs(pixel.lightness() - page.lightness()) < 60 ? 1 : 0;
        }
    }
    QVERIFY(inked > 20);
    QVERIFY2(faint * 10 < inked, qPrintable(QStringLiteral("%1 of %2 pixels close to the page").arg(faint).arg(inked)));
}

void TestFileCrusherPage::runShowsProgressPerFile()
{
    m_page = openPage(m_window.get());
    const QString a = makeFile(QStringLiteral("a"), QByteArray(5000, 'a'));
    const QString b = makeFile(QStringLiteral("b"), QByteArray(5000, 'b'));
    pickFiles(QStringList{a, b});
    testing::await(m_page->state()->_selectFiles());
    QStringList percents;
    connect(m_page->state(), &FileCrusherPageState::changed, this, [&] {
        if (m_page->showsProgress() && (percents.isEmpty() || percents.last() != m_page->percentLabel()->text())) {
            percents << m_page->percentLabel()->text();
        }
    });
    QSignalSpy notices(m_page->state(), &FileCrusherPageState::notice);
    m_page->state()->_startShredding();
    QVERIFY(m_page->showsProgress());
    QCOMPARE(m_page->statusLabel()->text(), QStringLiteral("file_crusher.status.starting"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->state()->isRunning(), 30000);
    QCOMPARE(percents, (QStringList{"0.0%", "50.0%", "100.0%"}));
    QVERIFY(!m_page->showsProgress());
    QVERIFY(m_page->state()->selection().isEmpty());
    QCOMPARE(m_page->state()->fileCount(), 2);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("file_crusher.status.completed"));
    QVERIFY(!QFile::exists(a));
    QVERIFY(!QFile::exists(b));
}

void TestFileCrusherPage::failedFilesAreNamedAtTheEnd()
{
    m_page = openPage(m_window.get());
    const QString closed = makeFile(QStringLiteral("closed"), "closed");
    const QString link = m_dir->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(closed, link));
    // A picked link is refused rather than followed.
    pickFiles(QStringList{link});
    testing::await(m_page->state()->_selectFiles());
    QSignalSpy notices(m_page->state(), &FileCrusherPageState::notice);
    QSignalSpy reports(m_page->state(), &FileCrusherPageState::failuresReported);
    m_page->state()->_startShredding();
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 30000);
    QVERIFY(notices.isEmpty());
    QVERIFY(reports.at(0).at(1).toString().contains(QStringLiteral("file_crusher.report.not_overwritten")));
    QTRY_VERIFY(dialogButton(QStringLiteral("file_crusher.report.ok")));
    QVERIFY(QFile::exists(closed));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(m_page->state()->status() != QStringLiteral("file_crusher.status.completed"));
}

TestFileCrusherPage::HeldRun TestFileCrusherPage::startHeldRun()
{
    m_page = openPage(m_window.get());
    HeldRun run{makeFile(QStringLiteral("a"), QByteArray(3000, 'a')), makeFile(QStringLiteral("b"), QByteArray(3000, 'b')),
                std::make_shared<QSemaphore>(), std::make_shared<QSemaphore>()};
    pickFiles(QStringList{run.a, run.b});
    testing::await(m_page->state()->_selectFiles());
    m_page->state()->setShredderSeamsForTesting(nullptr, [gate = run.gate, entered = run.entered](std::chrono::milliseconds) {
        if (entered->available() == 0) {
            entered->release();
            gate->acquire();
        }
    });
    m_page->state()->_startShredding();
    return run;
}

void TestFileCrusherPage::leavingThePageDuringARun()
{
    const HeldRun run = startHeldRun();
    QTRY_COMPARE_WITH_TIMEOUT(run.entered->available(), 1, 30000);
    delete m_page;
    m_page = nullptr;
    run.gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(FileShredder::activeRuns(), 0, 30000);
    QVERIFY(!QFile::exists(run.a));
    QVERIFY(QFile::exists(run.b));
}

void TestFileCrusherPage::quitDuringARunSaysItIsFinishing()
{
    const HeldRun run = startHeldRun();
    QTRY_COMPARE_WITH_TIMEOUT(run.entered->available(), 1, 30000);
    run.gate->release();
    // What QCoreApplication::exec() does on its way out: the file in hand is finished and the
    // worker joined before it returns, and the page said so meanwhile.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(FileShredder::busyWorkers(), 0);
    QCOMPARE(m_page->statusLabel()->text(), QStringLiteral("file_crusher.status.finishing"));
    QVERIFY(!QFile::exists(run.a));
    QVERIFY(QFile::exists(run.b));
}

QTEST_MAIN(TestFileCrusherPage)
#include "tst_file_crusher_page.moc"
