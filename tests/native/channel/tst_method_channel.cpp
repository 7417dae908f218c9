#include "fakes/task_outcome.h"
#include "fakes/task_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using Script = FakeChannel::Script;

class TestMethodChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapKeepsInsertionOrder();
    void nullValueIsNoAnswer();
    void fakeAnswersQueueThenStandingThenDefault();
    void fakeHoldsRepliesUntilReleased();
    void hostChannelTellsWhenItsCallsHaveEnded();
};

namespace {

// Answers once released; until then its calls stay under way.
class SlowHost : public QObject, public NativeHost {
    Q_OBJECT
public:
    QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap) override
    {
        co_await qCoro(this, &SlowHost::released);
        co_return ChannelReply::value(method);
    }
Q_SIGNALS:
    void released();
};

} // namespace

void TestMethodChannel::mapKeepsInsertionOrder()
{
    ChannelMap map = ChannelMap::fromJson(nlohmann::ordered_json::parse(R"({"zeta":1,"alpha":"a","mid":[true,2.5]})"));
    map.insert(QStringLiteral("beta"), 2);
    // Setting a key that exists keeps its place.
    map.insert(QStringLiteral("zeta"), QStringLiteral("again"));
    QCOMPARE(map.keys(), (QStringList{"zeta", "alpha", "mid", "beta"}));
    QCOMPARE(map.value(QStringLiteral("zeta")), QVariant(QStringLiteral("again")));
    QCOMPARE(map.value(QStringLiteral("mid")).toList().value(1).toDouble(), 2.5);
    QCOMPARE(QString::fromStdString(map.toJson().dump()), QStringLiteral(R"({"zeta":"again","alpha":"a","mid":[true,2.5],"beta":2})"));
    QVERIFY(map.remove(QStringLiteral("alpha")));
    QCOMPARE(map.keys(), (QStringList{"zeta", "mid", "beta"}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ChannelMap::fromJson(nlohmann::ordered_json::array()));
}

void TestMethodChannel::nullValueIsNoAnswer()
{
    QVERIFY(ChannelReply::value(QVariant()).isNoAnswer());
    QVERIFY(ChannelReply::value(QVariant::fromValue(nullptr)).isNoAnswer());
    QVERIFY(ChannelReply::value(false).hasValue());
    const ChannelReply error = ChannelReply::error(QStringLiteral("E"), QStringLiteral("m"));
    QVERIFY(error.isError());
    QCOMPARE(error.platformError().code, QStringLiteral("E"));
}

void TestMethodChannel::fakeAnswersQueueThenStandingThenDefault()
{
    FakeChannel channel;
    channel.enqueue(QStringLiteral("m"), Script::value(1));
    channel.enqueue(QStringLiteral("m"), Script::error(QStringLiteral("E"), QStringLiteral("x")));
    channel.setReply(QStringLiteral("m"), Script::value(QStringLiteral("standing")));
    auto kindOf = [&](const QString &method) { return QCoro::waitFor(channel.invoke(method, {{QStringLiteral("k"), 7}})); };
    QCOMPARE(kindOf(QStringLiteral("m")).result(), QVariant(1));
    QVERIFY(kindOf(QStringLiteral("m")).isError());
    QCOMPARE(kindOf(QStringLiteral("m")).result(), QVariant(QStringLiteral("standing")));
    QCOMPARE(kindOf(QStringLiteral("m")).result(), QVariant(QStringLiteral("standing")));
    QVERIFY(kindOf(QStringLiteral("other")).isNoAnswer());
    channel.setReply(QStringLiteral("gone"), Script::failure(QStringLiteral("no such method")));
    QVERIFY(waitOutcome(channel.invoke(QStringLiteral("gone"))).failed());
    QCOMPARE(channel.methods(), (QStringList{"m", "m", "m", "m", "other", "gone"}));
    QCOMPARE(channel.callsTo(QStringLiteral("m")).value(0).args.value(QStringLiteral("k")), QVariant(7));
}

void TestMethodChannel::fakeHoldsRepliesUntilReleased()
{
    FakeChannel channel;
    channel.enqueue(QStringLiteral("slow"), Script::value(true).heldBack());
    bool done = false;
    // The closure outlives the coroutine that refers to its captures.
    auto body = [&]() -> QCoro::Task<void> {
        co_await channel.invoke(QStringLiteral("slow"));
        done = true;
    };
    auto task = body();
    QTest::qWait(20);
    QVERIFY(!done);
    QCOMPARE(channel.heldCount(), 1);
    channel.release();
    QTRY_VERIFY(done);
}

void TestMethodChannel::hostChannelTellsWhenItsCallsHaveEnded()
{
    SlowHost host;
    HostChannel channel(QStringLiteral("test"), &host);
    QVERIFY(testing::await(channel.waitUntilIdle(std::chrono::milliseconds(0))));

    auto first = channel.invoke(QStringLiteral("a"));
    auto second = channel.invoke(QStringLiteral("b"));
    QCOMPARE(channel.callsInFlight(), 2);
    QVERIFY(!testing::await(channel.waitUntilIdle(std::chrono::milliseconds(50))));

    bool idle = false;
    auto waiting = [](HostChannel &c, bool &idle) -> QCoro::Task<void> {
        idle = co_await c.waitUntilIdle(std::chrono::minutes(5));
    }(channel, idle);
    QTest::qWait(10);
    Q_EMIT host.released();
    QTRY_VERIFY(idle);
    QCOMPARE(channel.callsInFlight(), 0);
    QCOMPARE(testing::await(std::move(first)).result(), QVariant(QStringLiteral("a")));
    QCOMPARE(testing::await(std::move(second)).result(), QVariant(QStringLiteral("b")));
}

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
