#include "aichat/providers/sse_decoder.h"

#include "aichat/providers/ai_chat_error.h"

#include <QJsonDocument>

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
    // Only the stream's own mark is skipped (skipInitialMark); a line that starts with one
    // keeps it.
    return decodeUtf8(QByteArrayView(bytes, size));
}

QString SseDecoder::decodeUtf8(QByteArrayView bytes)
{
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    QString out(size, Qt::Uninitialized); // never more UTF-16 units than bytes
    QChar *to = out.data();
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = in[i];
        if (lead < 0x80) {
            *to++ = QChar(lead);
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must lie in, so that
        // overlong forms, surrogates and code points past U+10FFFF fail at that byte.
        int length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        ++i;
        if (length == 0) {
            *to++ = QChar(QChar::ReplacementCharacter);
            continue;
        }
        int seen = 1;
        while (seen < length && i < size) {
            const uchar next = in[i];
            if (next < low || next > high)
                break;
            code = (code << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++seen;
            ++i;
        }
        if (seen < length) {
            // The bytes read so far are one maximal part; the byte that broke it starts anew.
            *to++ = QChar(QChar::ReplacementCharacter);
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            *to++ = QChar(QChar::highSurrogate(code));
            *to++ = QChar(QChar::lowSurrogate(code));
        } else {
            *to++ = QChar(char16_t(code));
        }
    }
    out.truncate(to - out.constData());
    return out;
}

QJsonDocument SseDecoder::jsonDocument(QStringView text, QJsonParseError *error)
{
    constexpr QChar kMark(0xFEFF);
    if (text.startsWith(kMark))
        text = text.mid(1);
    if (!text.contains(kMark))
        return QJsonDocument::fromJson(text.toUtf8(), error);
    // Outside a string a mark is no JSON, and its escape is none either.
    QString escaped = text.toString();
    escaped.replace(kMark, QLatin1String("\\ufeff"));
    return QJsonDocument::fromJson(escaped.toUtf8(), error);
}

QJsonDocument SseDecoder::jsonDocument(QByteArrayView bytes, QJsonParseError *error)
{
    return jsonDocument(QStringView(decodeUtf8(bytes)), error);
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
    const QJsonDocument doc = jsonDocument(QStringView(payload), &error);
    if (error.error != QJsonParseError::NoError)
        throw AIChatError(error.errorString());
    if (!doc.isObject())
        throw AIChatError(QStringLiteral("the event is not a JSON object"));
    return doc.object();
}

} // namespace quillon
