// Chat process figures against the loopback AI provider and a notebook in a private folder:
// loading a stored conversation of 1,000 entries, and a 30,000-piece reply written into it,
// beside the same reply into an empty conversation. The time per piece should not grow with
// the conversation's length nor with the reply (the second half of the reply's pieces as
// fast as the first), and the reply is saved once, at its end. Build in Release (or
// RelWithDebInfo) for meaningful figures.
//
//   bench_chat_process [entries] [pieces]        (defaults 1000 and 30000)
#include "aichat/chat/chat_process.h"
#include "aichat/chat/chat_process_registry.h"
#include "core/notebook/database_service.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillon;
using namespace quillon::fakes;

namespace {

const QString kNotebook = QStringLiteral("Default");

QString storedConversation(int entries)
{
    QJsonArray array;
    const QString filler = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(5);
    for (int i = 0; i < entries; ++i) {
        array.append(QJsonObject{{"role", i % 2 ? "assistant" : "user"},
                                 {"content", QStringLiteral("Entry %1. ").arg(i) + filler}});
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString newChat()
{
    Note chat;
    chat.title = QStringLiteral("Bench");
    chat.parentId = QStringLiteral("0");
    chat.createdAt = chat.updatedAt = QDateTime::currentDateTime();
    return DatabaseService::instance().insertNote(kNotebook, chat);
}

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

struct ReplyFigures {
    double totalMs = 0;
    double firstHalfUsPerPiece = 0;
    double secondHalfUsPerPiece = 0;
    int saves = 0;
    int pieceReports = 0;
};

ReplyFigures reply(FakeAiProvider &fake, const QString &chatId, int pieces, int &saves)
{
    QStringList parts;
    for (int i = 0; i < pieces; ++i)
        parts << QStringLiteral("piece %1 ").arg(i);
    // One block: the pieces reach the client as fast as it reads them.
    fake.setReply(FakeAiReply::events(ai_answers::openAiChunks(parts)));

    AIModel model;
    model.id = QStringLiteral("custom_bench");
    model.productName = QStringLiteral("Bench");
    model.modelId = QStringLiteral("bench");
    model.baseUrl = fake.baseUrl();
    model.apiKey = QStringLiteral("sk-bench");

    QList<qint64> pieceTimes;
    bool done = false;
    QElapsedTimer clock;
    ChatProcess *process = ChatProcessRegistry::instance().acquire(
        kNotebook, chatId, nullptr, [&](const QString &, bool isDone, const QString &) {
            if (isDone)
                done = true;
            else if (clock.isValid())
                pieceTimes << clock.nsecsElapsed();
        });
    spinUntil([process] { return process->isLoaded(); });

    const int savesBefore = saves;
    clock.start();
    QCoro::waitFor(process->sendMessage(QStringLiteral("Go"), model));
    pieceTimes.clear(); // the "started" report
    spinUntil([&done] { return done; });
    ReplyFigures figures;
    figures.totalMs = double(clock.nsecsElapsed()) / 1e6;
    figures.saves = saves - savesBefore;
    const qsizetype n = pieceTimes.size();
    if (n >= 4) {
        // The median gap between two piece reports in each half: a gap that waited for the
        // network to deliver the next block says nothing about the cost of a piece.
        const auto medianGapUs = [&](qsizetype from, qsizetype to) {
            std::vector<qint64> gaps;
            for (qsizetype i = from + 1; i < to; ++i)
                gaps.push_back(pieceTimes.at(i) - pieceTimes.at(i - 1));
            std::nth_element(gaps.begin(), gaps.begin() + qsizetype(gaps.size() / 2), gaps.end());
            return double(gaps.at(gaps.size() / 2)) / 1e3;
        };
        const qsizetype half = n / 2;
        figures.firstHalfUsPerPiece = medianGapUs(0, half);
        figures.secondHalfUsPerPiece = medianGapUs(half, n);
    }
    figures.pieceReports = int(n);
    ChatProcessRegistry::instance().release(kNotebook, chatId);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int pieces = argc > 2 ? QByteArray(argv[2]).toInt() : 30000;

    testing::ScopedSettings settings;
    QTemporaryDir dir;
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(dir.path());
    // Every save asks the clock once for its update time.
    int saves = 0;
    db.setClock([&saves] {
        ++saves;
        return QDateTime::currentDateTime();
    });
    db.initialize();

    FakeAiProvider fake;
    if (!fake.listen()) {
        std::fprintf(stderr, "cannot listen on the loopback\n");
        return 1;
    }

    const QString longChat = newChat();
    db.saveConversation(kNotebook, longChat, QStringLiteral("stored"), storedConversation(entries));

    // Loading: a fresh process each run.
    const int loads = 20;
    QElapsedTimer timer;
    double loadMs = 0;
    for (int i = 0; i < loads; ++i) {
        bool loaded = false;
        timer.start();
        ChatProcessRegistry::instance().acquire(kNotebook, longChat, nullptr,
                                                [&loaded](const QString &, bool, const QString &) { loaded = true; });
        spinUntil([&loaded] { return loaded; });
        loadMs += double(timer.nsecsElapsed()) / 1e6;
        ChatProcessRegistry::instance().resetForTesting();
    }
    std::printf("load of %d entries: %.2f ms (mean of %d)\n", entries, loadMs / loads, loads);

    const QString emptyChat = newChat();
    reply(fake, emptyChat, pieces, saves); // warm-up: connections, caches
    const ReplyFigures small = reply(fake, newChat(), pieces, saves);
    const ReplyFigures large = reply(fake, longChat, pieces, saves);
    for (const auto &[name, f] : {std::pair{"empty conversation", small}, std::pair{"long conversation", large}}) {
        std::printf("%d-piece reply into %-18s: %.2f ms in all, %.1f us/piece (first half), %.1f us/piece "
                    "(second half, %.2fx the first; median gaps), %d piece reports, %d save(s)\n",
                    pieces, name, f.totalMs, f.firstHalfUsPerPiece, f.secondHalfUsPerPiece,
                    f.firstHalfUsPerPiece > 0 ? f.secondHalfUsPerPiece / f.firstHalfUsPerPiece : 0.0, f.pieceReports,
                    f.saves);
    }
    // The reference is the same reply into an empty conversation: a piece should cost no more
    // at the end of a long one.
    std::printf("chat process: ratio of the long conversation's reply to the empty one's %.2f (%.2f ms against "
                "%.2f ms)\n",
                large.totalMs / small.totalMs, large.totalMs, small.totalMs);
    ChatProcessRegistry::instance().resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    db.closeCurrentDatabase();
    return 0;
}
