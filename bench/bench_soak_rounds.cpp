// Memory over rounds of ordinary use: the real app (main()'s start-up, on the display this runs
// on: xvfb-run for a virtual one), with every remote address at a loopback fake, goes through
// 30 rounds of what a user does in an hour:
//   - a new chat on the AI chat page with a long streamed reply (headings, tables, code and
//     formulas), then back to the network acceleration page (the chat page goes);
//   - the LAN sharing page: the HTTP server started and stopped;
//   - the control panel: the proxy connected through the stand-in host and disconnected;
//   - the theme toggled and the language switched (en_US and zh_CN in turn).
// After each round the app idles on the control panel for a few seconds; then the heap in use
// (glibc's mallinfo2: arena and mapped blocks) and the resident memory are read. Printed: each
// round's figures and growth, then the growth per round over the rounds after the warm-up
// (a least-squares slope over rounds 11 to 30) beside its goal: 30 rounds stand for an hour
// of use, whose idle heap must grow by less than 2 MB.
//
//   xvfb-run -a build/bench/bench_soak_rounds [ROUNDS]
// With QUILLON_SOAK_HOLD set, the app idles after the last round until it is killed: attach
// heaptrack (heaptrack -p PID) after the first rounds, kill the app while it holds, and the
// allocations it reports as leaked are what the rounds in between left behind.
// Figures on a shared, busy machine move by a few hundred kilobytes from run to run: the
// slope over 20 rounds is the figure to read, not one round's step.
#include "journeys/journey.h"

#include "aichat/catalogue/ai_model.h"
#include "aichat/ui/chat_message_view.h"
#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/web_view_support.h"
#include "long_reply.h"
#include "netaccel/controlpanel/control_panel_page.h"
#include "widgets/connect_button.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

#include <malloc.h>

#include <cstdio>
#include <vector>

using namespace quillon;
using namespace quillon::journeys;

namespace {

const QString kModelId = QStringLiteral("custom_1700000000000");
const QString kModelName = QStringLiteral("Soak model");
const QString kEndMark = QStringLiteral("End of reply");

int rounds()
{
    const int n = qEnvironmentVariableIntValue("QUILLON_SOAK_ROUNDS");
    return n > 0 ? n : 30;
}

double heapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

QString shownConversation()
{
    auto *view = named<ChatMessageView>(QStringLiteral("chatMessageView"), 20000);
    return view ? testing::js(*view, QStringLiteral("(document.getElementById('messages') || {innerText: ''}).innerText"))
                      .toString()
                : QString();
}

// Opens the drop-down with a click and clicks its item, as a user does.
bool pick(QComboBox *box, const QString &item)
{
    if (box->currentText() == item)
        return true;
    if (!click(box))
        return false;
    QAbstractItemView *list = nullptr;
    if (!QTest::qWaitFor([&] { return (list = box->view()) && list->isVisible(); }, 3000))
        return false;
    const int row = box->findText(item);
    if (row < 0)
        return false;
    const QModelIndex index = list->model()->index(row, box->modelColumn(), list->rootIndex());
    list->scrollTo(index);
    // The list takes no release for a moment after it opened.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    return QTest::qWaitFor([&] { return box->currentText() == item; }, 3000);
}

// Lets the app idle: timers, the page's leftover work and deferred deletes run.
void idle(int ms)
{
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double slope(const std::vector<double> &values, size_t from)
{
    const size_t n = values.size() - from;
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < values.size(); ++i) {
        const double x = double(i);
        sx += x;
        sy += values[i];
        sxx += x * x;
        sxy += x * values[i];
    }
    return (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
}

} // namespace

class SoakRounds : public QObject {
    Q_OBJECT

public:
    static QJsonObject settings()
    {
        static fakes::FakeAiProvider provider;
        if (!provider.listen())
            qFatal("the fake provider could not listen");
        provider.setHandler([](const fakes::FakeAiRequest &) {
            // About 24 kB in 200 pieces, as a long answer streams.
            const QString reply = longReply(24000) + QStringLiteral("\n\n") + kEndMark;
            QStringList pieces;
            const qsizetype step = reply.size() / 200 + 1;
            for (qsizetype at = 0; at < reply.size(); at += step)
                pieces.append(reply.mid(at, step));
            return fakes::FakeAiReply::events({fakes::ai_answers::openAiChunks(pieces)}, 2);
        });
        qputenv("QUILLON_SOAK_PROVIDER", provider.baseUrl().toUtf8());
        // Ports of their own, so that two runs side by side (or the app itself) do not meet.
        quint16 http = fakes::freeLoopbackPort();
        quint16 socks = fakes::freeLoopbackPort();
        while (socks == http)
            socks = fakes::freeLoopbackPort();
        quint16 share = fakes::freeLoopbackPort();
        while (share == http || share == socks)
            share = fakes::freeLoopbackPort();
        return {{QStringLiteral("http_server_port"), setting("string", QString::number(share))},
                {QStringLiteral("httpPort"), setting("int", QString::number(http))},
                {QStringLiteral("socksPort"), setting("int", QString::number(socks))},
                {QStringLiteral("valid_port"), setting("int", QStringLiteral("0"))}};
    }

private Q_SLOTS:
    void soak();

private:
    bool prepare();
    bool chatRound(int round);
    bool sharingRound();
    bool proxyRound();
    bool appearanceRound(int round);
};

bool SoakRounds::prepare()
{
    AIModel model;
    model.id = kModelId;
    model.productName = kModelName;
    model.modelId = QStringLiteral("soak-1");
    model.baseUrl = QString::fromUtf8(qgetenv("QUILLON_SOAK_PROVIDER"));
    model.publisher = QStringLiteral("Custom");
    model.apiKey = QStringLiteral("sk-soak");
    model.type = ModelType::openai;
    if (!AIModel::storeCustomModels({model}))
        return false;
    const QString folder = home() + QStringLiteral("/to share");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/notes.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(20000, 'x')) != 20000)
        return false;
    file.close();
    AppSetting::setUserStringListConfig(QStringLiteral("server_share_folders"), {folder});
    AppSetting::setUserStringConfig(QStringLiteral("server_selected_folder"), folder);
    return true;
}

bool SoakRounds::chatRound(int round)
{
    if (!clickRail(QStringLiteral("ai_chat")))
        return false;
    auto *models = named<QComboBox>(QStringLiteral("modelBox"), 60000);
    if (!models || !QTest::qWaitFor([&] { return models->findText(kModelName) >= 0; }, 30000))
        return false;
    if (!click(named(QStringLiteral("newChatButton"))))
        return false;
    if (!pick(models, kModelName))
        return false;
    auto *input = named<QPlainTextEdit>(QStringLiteral("messageInput"));
    if (!click(input))
        return false;
    const QString question = QStringLiteral("Question %1: explain the quadratic formula").arg(round);
    QTest::keyClicks(input, question);
    QTest::keyClick(input, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return shownConversation().contains(kEndMark); }, 60000))
        return false;
    return clickRail(QStringLiteral("network_acceleration"));
}

bool SoakRounds::sharingRound()
{
    if (!clickRail(QStringLiteral("lan_sharing")))
        return false;
    if (auto *entry = waitFor<QRadioButton>([](QRadioButton *e) { return e->text().endsWith(QLatin1String("/to share")); }, 10000);
        entry && !entry->isChecked())
        click(entry);
    auto *button = waitFor<QPushButton>([](QPushButton *b) {
        return b->objectName() == QLatin1String("startStopServer") && b->isEnabled();
    });
    if (!click(button) || !QTest::qWaitFor([&] { return button->text() == text("riroda_server.common.stop_server"); }, 30000))
        return false;
    if (!click(button) || !QTest::qWaitFor([&] { return button->text() == text("riroda_server.common.start_server"); }, 30000))
        return false;
    return clickRail(QStringLiteral("network_acceleration"));
}

bool SoakRounds::proxyRound()
{
    auto *panel = named<ControlPanelPage>(QStringLiteral("ControlPanelPage"), 20000);
    if (!panel)
        return false;
    ConnectButton *button = panel->connectButton();
    if (!QTest::qWaitFor([&] { return button->isInteractive(); }, 30000))
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return button->look() == ConnectButton::Look::Connected && button->isInteractive(); }, 30000))
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return QTest::qWaitFor([&] { return button->look() != ConnectButton::Look::Connected && button->isInteractive(); },
                           30000);
}

bool SoakRounds::appearanceRound(int round)
{
    auto *themes = ServiceLocator::find<ThemeController>();
    auto *translations = ServiceLocator::find<TranslationController>();
    if (!themes || !translations)
        return false;
    themes->toggleTheme();
    idle(200);
    return translations->changeLocale(round % 2 ? QStringLiteral("en_US") : QStringLiteral("zh_CN"));
}

void SoakRounds::soak()
{
    QVERIFY(window());
    QVERIFY(prepare());
    const int total = rounds();
    std::vector<double> heap;
    std::vector<double> rss;
    idle(3000);
    say(QStringLiteral("start: heap %1 MB, RSS %2 MB").arg(heapMb(), 0, 'f', 2).arg(rssMb(), 0, 'f', 1));
    for (int round = 0; round < total; ++round) {
        QElapsedTimer took;
        took.start();
        QVERIFY2(chatRound(round), qPrintable(QStringLiteral("chat, round %1").arg(round + 1)));
        QVERIFY2(sharingRound(), qPrintable(QStringLiteral("sharing, round %1").arg(round + 1)));
        QVERIFY2(proxyRound(), qPrintable(QStringLiteral("proxy, round %1").arg(round + 1)));
        QVERIFY2(appearanceRound(round), qPrintable(QStringLiteral("appearance, round %1").arg(round + 1)));
        idle(4000);
        heap.push_back(heapMb());
        rss.push_back(rssMb());
        const double step = heap.size() > 1 ? heap.back() - heap[heap.size() - 2] : 0;
        say(QStringLiteral("round %1: heap %2 MB (%3%4 MB), RSS %5 MB, %6 s")
                .arg(round + 1, 2)
                .arg(heap.back(), 0, 'f', 2)
                .arg(step >= 0 ? QStringLiteral("+") : QString())
                .arg(step, 0, 'f', 3)
                .arg(rss.back(), 0, 'f', 1)
                .arg(took.elapsed() / 1000.0, 0, 'f', 1));
    }
    const size_t warmUp = std::min<size_t>(10, heap.size() / 3);
    const double perRound = slope(heap, warmUp);
    const double goal = 2.0 / 30.0;
    say(QStringLiteral("heap growth per round over rounds %1-%2: %3 kB (goal: below %4 kB, 2 MB over 30 rounds) %5")
            .arg(warmUp + 1)
            .arg(heap.size())
            .arg(perRound * 1024.0, 0, 'f', 1)
            .arg(goal * 1024.0, 0, 'f', 1)
            .arg(perRound < goal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    say(QStringLiteral("RSS growth per round over the same rounds: %1 kB (the browser engine's caches included)")
            .arg(slope(rss, warmUp) * 1024.0, 0, 'f', 1));
    // For a heap profiler attached meanwhile: the app stays idle here until it is killed, so
    // what it still holds is what the rounds left behind.
    if (qEnvironmentVariableIsSet("QUILLON_SOAK_HOLD")) {
        say(QStringLiteral("holding, pid %1").arg(QCoreApplication::applicationPid()));
        QTest::qWait(24 * 3600 * 1000);
    }
}

int main(int argc, char **argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "--launch"))
        return detail::launch<SoakRounds>(argc, argv, QStringLiteral("soak"));
    if (argc >= 2 && argv[1][0] != '-')
        qputenv("QUILLON_SOAK_ROUNDS", argv[1]);
    // The rounds take many minutes in one launch, beyond a journey's limits.
    qputenv("QTEST_FUNCTION_TIMEOUT", "14400000");
    qputenv("QUILLON_JOURNEY_LIMIT_SECONDS", "14400");
    return detail::run(argc, argv, SoakRounds::staticMetaObject, &SoakRounds::settings,
                       &detail::wrapperFor<SoakRounds>);
}

#include "bench_soak_rounds.moc"
