#include "aichat/providers/qwen_service.h"
#include "aichat/providers/sse_decoder.h"
#include "aichat/providers/text_chat_model.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;

namespace {

QStringList allLines(SseDecoder &decoder)
{
    QStringList lines;
    while (auto line = decoder.takeLine())
        lines.append(*line);
    return lines;
}

// Feeds `blocks` to a reader as the exchange does: stops when the reader says so, then
// takes what its end gives.
QStringList readAll(StreamReader &reader, const QList<QByteArray> &blocks, bool *stopped = nullptr)
{
    QStringList pieces;
    bool stop = false;
    for (const QByteArray &block : blocks) {
        const StreamReader::Output out = reader.read(block);
        pieces += out.pieces;
        if (out.stop) {
            stop = true;
            break;
        }
    }
    pieces += reader.end();
    if (stopped)
        *stopped = stop;
    return pieces;
}

QByteArray qwenEvent(const QString &content)
{
    return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}});
}

QByteArray cloudEvent(const QString &response)
{
    return ai_answers::dataLine({{"response", response}});
}

} // namespace

class TestSseDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesOnlyAtACompleteLineFeed();
    void lineEnds_data();
    void lineEnds();
    void standardLinesAreReadAsTheyAre();
    void splitCharacterDecodedWhole_data();
    void splitCharacterDecodedWhole();
    void utf8AsTheStandardReadsIt_data();
    void utf8AsTheStandardReadsIt();
    void restHoldsWhatWasNotTaken();
    void payloadsOfLines_data();
    void payloadsOfLines();
    void readsEveryProviderShape();
    void overlongLinesAreRefused();

    void qwenRules_data();
    void qwenRules();
    void cloudAiRules_data();
    void cloudAiRules();
    void unreadablePayloadsAreLogged();
};

void TestSseDecoder::linesOnlyAtACompleteLineFeed()
{
    SseDecoder d;
    d.append("data: {\"a\":");
    QVERIFY(!d.takeLine());
    d.append("1}");
    QVERIFY(!d.takeLine());
    d.append("\r\n\ndata: x\n  event: y  \npartial");
    QCOMPARE(allLines(d), (QStringList{"data: {\"a\":1}", "", "data: x", "event: y"}));
    QCOMPARE(d.bufferedBytes(), 7);
    d.append(" line\n");
    QCOMPARE(allLines(d), QStringList{"partial line"});
    QCOMPARE(d.bufferedBytes(), 0);
}

void TestSseDecoder::lineEnds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("standard"); // lines ending at CRLF, LF or CR
    QTest::addColumn<QStringList>("lineFeed"); // lines ending at LF only

    QTest::newRow("LF") << QByteArray("data: a\n\ndata: b\n") << QStringList{"data: a", "", "data: b"}
                        << QStringList{"data: a", "", "data: b"};
    QTest::newRow("CRLF") << QByteArray("data: a\r\n\r\ndata: b\r\n") << QStringList{"data: a", "", "data: b"}
                          << QStringList{"data: a", "", "data: b"};
    QTest::newRow("CR") << QByteArray("data: a\r\rdata: b\r") << QStringList{"data: a", "", "data: b"} << QStringList{};
    QTest::newRow("mixed") << QByteArray("data: a\r\n\rdata: b\n\r\ndata: c\r")
                           << QStringList{"data: a", "", "data: b", "", "data: c"} << QStringList{"data: a", "data: b", ""};
    // Two CRs are two line ends; LF CR is too.
    QTest::newRow("LF CR") << QByteArray("x\n\ry\n") << QStringList{"x", "", "y"} << QStringList{"x", "y"};
}

void TestSseDecoder::lineEnds()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, standard);
    QFETCH(QStringList, lineFeed);
    // Whole, and cut at every position (a CR and its LF in different blocks included).
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        SseDecoder std(SseDecoder::LineEnds::Standard);
        SseDecoder lf;
        QStringList a, b;
        std.append(body.left(cut));
        lf.append(body.left(cut));
        a += allLines(std);
        b += allLines(lf);
        std.append(body.mid(cut));
        lf.append(body.mid(cut));
        a += allLines(std);
        b += allLines(lf);
        QCOMPARE(a, standard);
        QCOMPARE(b, lineFeed);
    }
}

void TestSseDecoder::standardLinesAreReadAsTheyAre()
{
    // A byte-order mark counts only at the start of the stream; a line of spaces or tabs is
    // a line, not a blank one. The line-feed form trims its lines, as its protocol does.
    const QByteArray body = "\xEF\xBB\xBF" "data: a\r\n  \r\n\t \n\xEF\xBB\xBF" "data: b\n \xEF\xBB\xBF\n\n";
    const QString bom(QChar(0xFEFF));
    const QStringList standard{"data: a", "  ", "\t ", bom + "data: b", " " + bom, ""};
    const QStringList lineFeed{"data: a", "", "", bom + "data: b", bom, ""};
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        SseDecoder std(SseDecoder::LineEnds::Standard);
        SseDecoder lf;
        QStringList a, b;
        for (const QByteArray &block : {body.left(cut), body.mid(cut)}) {
            std.append(block);
            lf.append(block);
            a += allLines(std);
            b += allLines(lf);
        }
        QCOMPARE(a, standard);
        QCOMPARE(b, lineFeed);
    }
    // A mark split over the first blocks is still the stream's start.
    SseDecoder split(SseDecoder::LineEnds::Standard);
    for (const char c : QByteArray("\xEF\xBB\xBF" "x\n"))
        split.append(QByteArrayView(&c, 1));
    QCOMPARE(allLines(split), QStringList{"x"});
}

void TestSseDecoder::splitCharacterDecodedWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("split");
    const QByteArray fourBytes = "data: a\xF0\x9F\x98\x80z\n"; // U+1F600 after "data: a"
    const QByteArray threeBytes = "data: \xE4\xBD\xA0\n";      // U+4F60
    for (int i = 1; i <= 3; ++i)
        QTest::addRow("4-byte character, %d byte(s) in the first block", i) << fourBytes << 7 + i;
    for (int i = 1; i <= 2; ++i)
        QTest::addRow("3-byte character, %d byte(s) in the first block", i) << threeBytes << 6 + i;
}

void TestSseDecoder::splitCharacterDecodedWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(int, split);
    SseDecoder whole;
    whole.append(text);
    const QString expected = *whole.takeLine();
    QVERIFY(!expected.contains(QChar::ReplacementCharacter));

    SseDecoder d;
    d.append(text.left(split));
    QVERIFY(!d.takeLine());
    d.append(text.mid(split));
    QCOMPARE(d.takeLine(), expected);

    // Byte by byte as well.
    SseDecoder bytes;
    for (char c : text)
        bytes.append(QByteArrayView(&c, 1));
    QCOMPARE(bytes.takeLine(), expected);
}

void TestSseDecoder::utf8AsTheStandardReadsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // "~" stands for U+FFFD
    // One replacement for each maximal part of an ill-formed sequence: a lead byte and the
    // continuation bytes it may take up to where it went wrong, or a byte that can start
    // nothing.
    QTest::newRow("well formed") << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << QString::fromUtf8("aé€😀");
    QTest::newRow("3-byte character cut short") << QByteArray("a\xE2\x82z") << "a~z";
    QTest::newRow("4-byte character cut short, twice") << QByteArray("\xF0\x9F\x98\xF0\x9Fz") << "~~z";
    QTest::newRow("cut short at the end") << QByteArray("a\xE2\x82") << "a~";
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xBFz") << "~~z";
    QTest::newRow("overlong 2-byte form") << QByteArray("\xC0\xAF") << "~~";
    QTest::newRow("overlong 3-byte form") << QByteArray("\xE0\x80\xAF") << "~~~";
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << "~~~";
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "~~~~";
    QTest::newRow("bytes that start nothing") << QByteArray("\xF5\xFEz\xFF") << "~~z~";
    QTest::newRow("a lead byte before a lead byte") << QByteArray("\xE2\xC3\xA9") << QString::fromUtf8("~é");
    // A mark is text like any other character wherever it stands.
    QTest::newRow("marks") << QByteArray("\xEF\xBB\xBF" "a" "\xEF\xBB\xBF") << QStringLiteral("\uFEFFa\uFEFF");
}

void TestSseDecoder::utf8AsTheStandardReadsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    text.replace(QLatin1Char('~'), QChar(QChar::ReplacementCharacter));
    QCOMPARE(SseDecoder::decodeUtf8(bytes), text);
    // A line gets the same, also when its bytes come one at a time.
    SseDecoder d;
    for (char c : QByteArray("data: ") + bytes + "\n")
        d.append(QByteArrayView(&c, 1));
    QCOMPARE(d.takeLine(), (QStringLiteral("data: ") + text).trimmed());
    // And a JSON text holding it keeps every character (Qt's parser alone drops a mark that
    // starts a string).
    const QJsonDocument doc = SseDecoder::jsonDocument(QByteArrayView("{\"t\":\"" + bytes + "\"}"));
    QCOMPARE(doc.object().value("t").toString(), text);
}

void TestSseDecoder::restHoldsWhatWasNotTaken()
{
    SseDecoder d;
    d.append("data: one\ndata: two\ndata: thr");
    QCOMPARE(d.takeLine(), QString("data: one"));
    QCOMPARE(d.takeRest(), QString("data: two\ndata: thr"));
    QCOMPARE(d.takeRest(), QString());
    d.append("data: \xF0\x9F"); // the body ended inside a character
    const QString rest = d.takeRest();
    QVERIFY(rest.startsWith("data: "));
    QVERIFY(rest.endsWith(QChar::ReplacementCharacter));
}

void TestSseDecoder::payloadsOfLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isEvent");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("isLenientEvent"); // with the space after the colon optional
    QTest::newRow("event line") << "data: {\"a\":1}" << true << "{\"a\":1}" << true;
    QTest::newRow("payload trimmed") << "data:    x  " << true << "x" << true;
    QTest::newRow("done") << "data: [DONE]" << true << "[DONE]" << true;
    QTest::newRow("no space") << "data:{\"a\":1}" << false << "{\"a\":1}" << true;
    QTest::newRow("done without space") << "data:[DONE]" << false << "[DONE]" << true;
    QTest::newRow("empty without space") << "data:" << false << "" << true;
    QTest::newRow("other field") << "event: ping" << false << "" << false;
    QTest::newRow("longer field name") << "database: x" << false << "" << false;
    QTest::newRow("comment") << ": keep-alive" << false << "" << false;
    QTest::newRow("upper case") << "DATA: x" << false << "" << false;
}

void TestSseDecoder::payloadsOfLines()
{
    QFETCH(QString, line);
    QFETCH(bool, isEvent);
    QFETCH(QString, payload);
    QFETCH(bool, isLenientEvent);
    const std::optional<QString> actual = SseDecoder::dataPayload(line);
    QCOMPARE(actual.has_value(), isEvent);
    if (isEvent)
        QCOMPARE(*actual, payload);
    const std::optional<QString> lenient = SseDecoder::dataPayload(line, SseDecoder::Spacing::Optional);
    QCOMPARE(lenient.has_value(), isLenientEvent);
    if (isLenientEvent)
        QCOMPARE(*lenient, payload);
}

void TestSseDecoder::overlongLinesAreRefused()
{
    const QByteArray big(SseDecoder::kMaxLineBytes + 1, 'x');
    // A whole line, and one still arriving: neither is handed out, and the reader is told.
    SseDecoder whole;
    whole.append("data: a\n" + big + "\ndata: b\n");
    QCOMPARE(whole.takeLine(), std::optional<QString>(QStringLiteral("data: a")));
    QCOMPARE(whole.takeLine(), std::nullopt);
    QVERIFY(whole.lineTooLong());
    SseDecoder arriving;
    arriving.append(big.left(SseDecoder::kMaxLineBytes));
    QCOMPARE(arriving.takeLine(), std::nullopt);
    QVERIFY(!arriving.lineTooLong()); // exactly the limit is still a line
    arriving.append("xx");
    QCOMPARE(arriving.takeLine(), std::nullopt);
    QVERIFY(arriving.lineTooLong());
    arriving.clear();
    QVERIFY(!arriving.lineTooLong());
    // Qwen and cloud-AI answers end on such a line too.
    QwenStreamReader qwen;
    QVERIFY(qwen.read("data: " + big + "\n").failure);
    CloudAiStreamReader cloud;
    QVERIFY(cloud.read("data: " + big).failure);
}

void TestSseDecoder::readsEveryProviderShape()
{
    // The shapes the other provider clients read: their data payloads and event names come
    // through the same lines.
    SseDecoder d;
    d.append(ai_answers::anthropicEvents({"Hi", " there"}));
    QStringList events, texts;
    while (auto line = d.takeLine()) {
        if (auto name = SseDecoder::fieldValue(*line, u"event"))
            events << *name;
        if (auto payload = SseDecoder::dataPayload(*line)) {
            const QJsonObject o = QJsonDocument::fromJson(payload->toUtf8()).object();
            if (o.value("type") == "content_block_delta")
                texts << o.value("delta").toObject().value("text").toString();
        }
    }
    QCOMPARE(texts, (QStringList{"Hi", " there"}));
    QCOMPARE(events.first(), QString("message_start"));
    QVERIFY(events.contains("ping"));
    QCOMPARE(events.last(), QString("message_stop"));

    SseDecoder g;
    g.append(ai_answers::geminiCandidates({"A", "B"}));
    QStringList parts;
    while (auto line = g.takeLine()) {
        if (auto payload = SseDecoder::dataPayload(*line)) {
            const QJsonObject o = QJsonDocument::fromJson(payload->toUtf8()).object();
            parts << o["candidates"][0]["content"]["parts"][0]["text"].toString();
        }
    }
    QCOMPARE(parts, (QStringList{"A", "B"}));

    QwenStreamReader openAi;
    QCOMPARE(readAll(openAi, {ai_answers::openAiChunks({"x", "y"})}), (QStringList{"", "x", "y"}));
}

void TestSseDecoder::qwenRules_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<bool>("stopped");

    const QByteArray hello = qwenEvent("Hello");
    QTest::newRow("event split in two blocks") << QList<QByteArray>{hello.left(20), hello.mid(20)}
                                               << QStringList{"Hello"} << false;
    QTest::newRow("data: without the space") << QList<QByteArray>{"data:" + hello.mid(6), "data:[DONE]\n", qwenEvent("b")}
                                             << QStringList{"b"} << false;
    QTest::newRow("done then trailing bytes")
        << QList<QByteArray>{qwenEvent("a") + "data: [DONE]\n" + qwenEvent("late"), qwenEvent("later")}
        << QStringList{"a"} << true;
    QTest::newRow("usage only") << QList<QByteArray>{ai_answers::qwenChunks({"a"})} << QStringList{"", "a"} << true;
    QTest::newRow("no delta content") << QList<QByteArray>{ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{}}}}}})}
                                      << QStringList{} << false;
    QTest::newRow("last line without line feed") << QList<QByteArray>{hello + hello.trimmed()} << QStringList{"Hello"} << false;
}

void TestSseDecoder::qwenRules()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, pieces);
    QFETCH(bool, stopped);
    QwenStreamReader reader;
    bool stop = false;
    QCOMPARE(readAll(reader, blocks, &stop), pieces);
    QCOMPARE(stop, stopped);
}

void TestSseDecoder::cloudAiRules_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<bool>("stopped");

    QTest::newRow("answer") << QList<QByteArray>{ai_answers::cloudAiEvents({"a", "b"})} << QStringList{"a", "b"} << false;
    QTest::newRow("empty response") << QList<QByteArray>{cloudEvent(""), cloudEvent("x")} << QStringList{"x"} << false;
    QTest::newRow("no response") << QList<QByteArray>{ai_answers::dataLine({{"p", "q"}}), ai_answers::dataLine({{"response", QJsonValue()}})}
                                 << QStringList{} << false;
    QTest::newRow("response not a text") << QList<QByteArray>{ai_answers::dataLine({{"response", 5}})} << QStringList{} << false;
    // After [DONE] the rest of that block is read at the end, a later block is dropped.
    QTest::newRow("done then trailing lines")
        << QList<QByteArray>{cloudEvent("a") + "data: [DONE]\n" + cloudEvent("tail") + "data: [DONE]\n", cloudEvent("dropped")}
        << QStringList{"a", "tail"} << true;
    QTest::newRow("last line without line feed") << QList<QByteArray>{cloudEvent("a") + cloudEvent("b").trimmed()}
                                                 << QStringList{"a", "b"} << false;
    QTest::newRow("data: without the space") << QList<QByteArray>{"data:{\"response\":\"x\"}\n", cloudEvent("y")}
                                             << QStringList{"y"} << false;
}

void TestSseDecoder::cloudAiRules()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, pieces);
    QFETCH(bool, stopped);
    CloudAiStreamReader reader;
    bool stop = false;
    QCOMPARE(readAll(reader, blocks, &stop), pieces);
    QCOMPARE(stop, stopped);
}

void TestSseDecoder::unreadablePayloadsAreLogged()
{
    testing::LogCapture log;
    QwenStreamReader qwen;
    QCOMPARE(readAll(qwen, {"data: {broken\n" + qwenEvent("ok") + "data: [1]\n"}), QStringList{"ok"});
    QCOMPARE(log.lines().filter("Error parsing JSON: ").size(), 2);

    CloudAiStreamReader cloud;
    QCOMPARE(readAll(cloud, {"data: {broken\n" + cloudEvent("ok") + "data: {cut"}), QStringList{"ok"});
    QVERIFY(log.contains("Error parsing JSON: "));
    QVERIFY(!log.firstLineContainingAny({", data: {broken"}).isEmpty());
    QVERIFY(!log.firstLineContainingAny({"Error parsing remaining JSON: "}).isEmpty());
    QVERIFY(!log.firstLineContainingAny({", data: {cut"}).isEmpty());
}

QTEST_GUILESS_MAIN(TestSseDecoder)
#include "tst_sse_decoder.moc"
