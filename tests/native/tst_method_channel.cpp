#include "native/fake_channel.h"
#include "fakes/task_outcome.h"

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
};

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

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
