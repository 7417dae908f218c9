#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillon {

// Reads the body of a server-sent-events answer as the provider clients see it: blocks of
// bytes in, as they arrive, and complete lines out. The body is one UTF-8 stream: a character
// whose bytes are split between two blocks comes out whole, and a line is only handed out once
// its end has arrived. A byte-order mark is skipped at the start of the stream only; one
// further on stays in its line. Each provider client applies its own rules to the lines:
// which payloads it passes on, which it skips, what it logs.
//
// The decoder keeps only the text not yet taken, and each byte is looked at a bounded number
// of times, so the cost of a block does not grow with what was received before it.
class SseDecoder {
public:
    // Where a line ends, and what a line is. The event-stream standard ends a line at CRLF,
    // LF or a CR alone, and hands it out as it is: a line of spaces is no blank line. Some
    // clients of ours keep to the line feed their protocol names, and to its lines trimmed of
    // white space at both ends (a CR before the line feed goes with it).
    enum class LineEnds { LineFeed, Standard };

    explicit SseDecoder(LineEnds ends = LineEnds::LineFeed)
        : m_ends(ends)
    {
    }

    // Appends a received block.
    void append(QByteArrayView block);
    // The next complete line (trimmed for LineFeed); none while no line end is buffered.
    std::optional<QString> takeLine();
    // Everything after the last line taken (complete lines not yet taken, and a last line
    // without its line feed), as text; the buffer is then empty. The bytes of a character cut
    // off by the end of the body read as replacement characters.
    QString takeRest();
    // Forgets everything buffered.
    void clear();
    qsizetype bufferedBytes() const { return m_buffer.size() - m_start; }

    // The longest line a reader keeps: a provider that sends more in one line is broken (or
    // hostile), and the line would otherwise grow in memory without end.
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;
    // Whether the line in hand (complete or still arriving) is longer than kMaxLineBytes.
    // takeLine hands no such line out; a reader asks this once takeLine has none.
    bool lineTooLong() const;
    static QString lineTooLongText() { return QStringLiteral("An event line of the answer is longer than 1 MiB"); }

    // How a field's value follows its colon. The event-stream standard allows the value
    // straight after the colon or after one space; some clients of ours keep to the exact
    // "name: value" form of their protocol.
    enum class Spacing { Exact, Optional };
    // The payload of an event line: the text after "data: " (with the space), trimmed; none
    // for any other line, "data:" without the space included unless `spacing` allows it.
    static std::optional<QString> dataPayload(QStringView line, Spacing spacing = Spacing::Exact);
    // The value of a field line "name: value" (the event name of "event: ping", say).
    static std::optional<QString> fieldValue(QStringView line, QStringView name, Spacing spacing = Spacing::Exact);
    // A line of an event stream read as the standard reads it: the field's name before the
    // first colon and its value after it (without one space right after the colon); a line
    // without a colon is a field name with the empty value. (A comment, a line that starts
    // with a colon, has the empty name.)
    struct Field {
        QStringView name;
        QStringView value;
    };
    static Field field(QStringView line);
    // The payload that ends an answer.
    static bool isDone(QStringView payload) { return payload == u"[DONE]"; }
    // The JSON object a payload holds; throws AIChatError when it is not valid JSON or not
    // an object.
    static QJsonObject jsonObject(const QString &payload);
    // A JSON text read with every code point of its strings kept. Qt's parser drops a
    // U+FEFF that starts a string (it reads it as the mark of a UTF-8 text), so a piece of a
    // reply that begins with one would lose it; here each one is written as the escape that
    // stands for it first, which Qt keeps. One mark before the whole text is skipped, as Qt
    // does.
    static QJsonDocument jsonDocument(QStringView text, QJsonParseError *error = nullptr);
    // The same for bytes, decoded as decodeUtf8 does.
    static QJsonDocument jsonDocument(QByteArrayView bytes, QJsonParseError *error = nullptr);
    // UTF-8 as the standard decoder reads it: each maximal part of an ill-formed sequence
    // (the bytes up to where it went wrong, or a lone byte that can start nothing) becomes
    // one U+FFFD, so a character cut short is one replacement, not one per byte as
    // QString::fromUtf8 gives; and nothing is dropped, a U+FEFF anywhere included.
    static QString decodeUtf8(QByteArrayView bytes);

private:
    // The position of the first line end at or after `from`, or -1.
    qsizetype findLineEnd(qsizetype from) const;
    // Skips the byte-order mark at the start of the stream once enough of it is here to tell.
    void skipInitialMark();
    QString decode(const char *bytes, qsizetype size);

    LineEnds m_ends;
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte not taken yet
    qsizetype m_scan = 0;  // no line end before this position (from m_start on)
    bool m_tooLong = false;
    // The last line ended at a CR: a line feed right after it belongs to that same end (it
    // may come in the next block).
    bool m_afterCr = false;
    // Nothing but (a part of) a byte-order mark was seen yet.
    bool m_atStreamStart = true;
};

} // namespace quillon
