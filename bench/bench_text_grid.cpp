// Opens the text storage page on two folders whose 100 × 10 grids are filled, and prints
// how long it takes to load one grid's texts alone, to open the page until it is drawn, to
// make the boxes out of view while idle, then to switch between the two folders and to
// scroll once through the whole grid, each until drawn. The notebook and the settings live
// in private temporary folders.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_text_grid [rounds]
#include "core/notebook/database_service.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "notes/textstorage/text_list_state.h"
#include "notes/textstorage/text_list_widget.h"
#include "notes/textstorage/text_storage_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillon;

namespace {

constexpr int kRows = 100;
constexpr int kColumns = 10;

// Draws the window as the screen would and runs what waits on the event loop.
void settle(QWidget *window)
{
    QCoreApplication::processEvents();
    window->grab();
    QCoreApplication::processEvents();
}

struct Figures {
    std::vector<double> ms;
    void add(const QElapsedTimer &t) { ms.push_back(double(t.nsecsElapsed()) / 1e6); }
    void print(const char *what) const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-38s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", what,
                    sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size());
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    testing::ScopedSettings settings;
    QTemporaryDir dir;
    DatabaseService db;
    db.setBaseDirectory(dir.path());
    TextStorageDatabase storage(&db);
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
        DatabaseService &current = storage.forLoad();
        const QString id = current.createTxtFolder(name).value(QStringLiteral("id")).toString();
        for (int p = 0; p < kRows * kColumns; ++p) {
            current.saveTxtItem(id, p, QStringLiteral("%1 box %2: a short text kept ready to copy").arg(name).arg(p + 1));
        }
    }
    AppSetting::setUserIntConfig(TextStoragePageState::kRowCountKey, kRows);
    AppSetting::setUserIntConfig(TextStoragePageState::kColumnCountKey, kColumns);

    Figures open;
    Figures load;
    Figures switching;
    Figures scroll;
    Figures idle;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        TextListState alone(QStringLiteral("Alpha"), kRows, kColumns, &db);
        load.add(t);

        QWidget window;
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
        settle(&window);

        t.start();
        auto *page = new TextStoragePage(&db, {}, &window);
        layout->addWidget(page);
        settle(&window);
        open.add(t);
        if (page->grid()->state()->boxCount() != kRows * kColumns) {
            std::fprintf(stderr, "the grid shows %d boxes\n", page->grid()->state()->boxCount());
            return 1;
        }

        // The boxes out of view are made while the window is idle.
        t.start();
        while (page->grid()->builtBoxCount() < kRows * kColumns) {
            QCoreApplication::processEvents();
        }
        idle.add(t);

        for (int i = 1; i <= 4; ++i) {
            t.start();
            page->tabBar()->setCurrentIndex(i % 2);
            settle(&window);
            switching.add(t);
        }

        QScrollBar *bar = page->grid()->scrollArea()->verticalScrollBar();
        t.start();
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            settle(&window);
        }
        bar->setValue(bar->maximum());
        settle(&window);
        scroll.add(t);
    }
    std::printf("text storage, %d x %d grid filled, two folders\n", kRows, kColumns);
    load.print("load one grid's texts (no widgets)");
    open.print("open the page until drawn");
    switching.print("switch folder until drawn (all made)");
    idle.print("make the other boxes while idle");
    scroll.print("scroll through the whole grid");
    db.closeCurrentDatabase();
    return 0;
}
