#include "aichat/providers/sse_decoder.h"

#include "aichat/providers/ai_chat_error.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace quillon {

void SseDecoder::append(QByteArrayView block)
{
    if (block.isEmpty())
        return;
    // Drop the taken front once it is at least half the buffer: each byte is moved at most
    // once more on average, so appending stays linear in the bytes received.
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
    m_buffer.append(block.data(), block.size());
}

qsizetype SseDecoder::findLineEnd(qsizetype from) const
{
    // Line ends are single bytes in UTF-8 and never part of a longer character, so the split
    // can be found in the bytes and each line decoded once it is complete.
    const char *begin = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    if (from >= size)
        return -1;
    if (m_ends == LineEnds::LineFeed) {
        const void *hit = std::memchr(begin + from, '\n', size_t(size - from));
        return hit ? static_cast<const char *>(hit) - begin : -1;
    }
    const char *hit = std::find_if(begin + from, begin + size, [](char c) { return c == '\n' || c == '\r'; });
    return hit == begin + size ? -1 : hit - begin;
}

void SseDecoder::skipInitialMark()
{
    if (!m_atStreamStart)
        return;
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    const qsizetype have = std::min<qsizetype>(m_buffer.size() - m_start, 3);
    if (std::memcmp(m_buffer.constData() + m_start, kMark, size_t(have)) != 0) {
        m_atStreamStart = false;
        return;
    }
    if (have < 3)
        return; // the rest of the mark may follow
    m_start += 3;
    m_scan = std::max(m_scan, m_start);
    m_atStreamStart = false;
}

QString SseDecoder::decode(const char *bytes, qsizetype size)
{
    // QString::fromUtf8 drops a mark at the start of the text, here of every line: a line
    // that starts with one is decoded keeping it.
    if (size < 3 || std::memcmp(bytes, "\xEF\xBB\xBF", 3) != 0)
        return QString::fromUtf8(bytes, size);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(QByteArrayView(bytes, size));
}

std::optional<QString> SseDecoder::takeLine()
{
    if (m_tooLong)
        return std::nullopt;
    skipInitialMark();
    if (m_afterCr && m_start < m_buffer.size()) {
        m_afterCr = false;
        if (m_buffer.at(m_start) == '\n') {
            ++m_start;
            m_scan = std::max(m_scan, m_start);
        }
    }
    const char *begin = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    const qsizetype end = findLineEnd(m_scan);
    if (end < 0) {
        m_scan = size;
        return std::nullopt;
    }
    if (end - m_start > kMaxLineBytes) {
        // Not decoded: the reader ends the answer.
        m_tooLong = true;
        m_scan = end;
        return std::nullopt;
    }
    QString line = decode(begin + m_start, end - m_start);
    if (m_ends == LineEnds::LineFeed)
        line = line.trimmed();
    m_afterCr = begin[end] == '\r';
    m_start = end + 1;
    m_scan = m_start;
    if (m_start == size) {
        m_buffer.clear();
        m_start = m_scan = 0;
    }
    return line;
}

QString SseDecoder::takeRest()
{
    if (m_afterCr && m_start < m_buffer.size() && m_buffer.at(m_start) == '\n')
        ++m_start;
    skipInitialMark();
    QString rest = decode(m_buffer.constData() + m_start, m_buffer.size() - m_start);
    clear();
    return rest;
}

void SseDecoder::clear()
{
    m_buffer.clear();
    m_start = m_scan = 0;
    m_tooLong = false;
    m_afterCr = false;
}

bool SseDecoder::lineTooLong() const
{
    // Lines are only ever looked for up to m_scan, so the line in hand is either one that
    // takeLine refused, or the one still without its line feed.
    return m_tooLong || (m_scan >= m_buffer.size() && m_buffer.size() - m_start > kMaxLineBytes);
}

std::optional<QString> SseDecoder::dataPayload(QStringView line, Spacing spacing)
{
    return fieldValue(line, u"data", spacing);
}

std::optional<QString> SseDecoder::fieldValue(QStringView line, QStringView name, Spacing spacing)
{
    if (line.size() < name.size() + 1 || !line.startsWith(name) || line.at(name.size()) != u':')
        return std::nullopt;
    QStringView value = line.mid(name.size() + 1);
    if (value.startsWith(u' '))
        value = value.mid(1);
    else if (spacing == Spacing::Exact)
        return std::nullopt;
    return value.trimmed().toString();
}

SseDecoder::Field SseDecoder::field(QStringView line)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return {line, {}};
    QStringView value = line.mid(colon + 1);
    if (value.startsWith(u' '))
        value = value.mid(1);
    return {line.left(colon), value};
}

QJsonObject SseDecoder::jsonObject(const QString &payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AIChatError(error.errorString());
    if (!doc.isObject())
        throw AIChatError(QStringLiteral("the event is not a JSON object"));
    return doc.object();
}

} // namespace quillon
