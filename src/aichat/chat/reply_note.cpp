#include "aichat/chat/reply_note.h"

#include "core/appearance/app_translations.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace quillon {

namespace {

const QString kReplyNoteKind = QStringLiteral("kind");
const QString kReplyNoteReason = QStringLiteral("reason");
const QString kReplyNoteDetail = QStringLiteral("detail");

// The stored names of the kinds: kept as they are once written, so that every version reads
// the notes of the others.
constexpr std::array<std::pair<ReplyNote::Kind, const char *>, 10> kReplyNoteKindNames{{
    {ReplyNote::Kind::StoppedLength, "stopped_length"},
    {ReplyNote::Kind::StoppedRefusal, "stopped_refusal"},
    {ReplyNote::Kind::StoppedContentFilter, "stopped_content_filter"},
    {ReplyNote::Kind::StoppedBlocked, "stopped_blocked"},
    {ReplyNote::Kind::PromptBlocked, "prompt_blocked"},
    {ReplyNote::Kind::StoppedOther, "stopped_other"},
    {ReplyNote::Kind::ReplyFailed, "reply_failed"},
    {ReplyNote::Kind::Unauthorized, "unauthorized"},
    {ReplyNote::Kind::SendFailed, "send_failed"},
    {ReplyNote::Kind::Interrupted, "interrupted"},
}};

QVariantMap replyNoteReasonParam(const QString &reason)
{
    return {{QStringLiteral("reason"), reason}};
}

} // namespace

std::optional<ReplyNote> ReplyNote::fromStop(const ReplyStop &stop)
{
    switch (stop.kind) {
    case ReplyStop::Kind::Complete:
        return std::nullopt;
    case ReplyStop::Kind::Length:
        return ReplyNote{Kind::StoppedLength, stop.reason};
    case ReplyStop::Kind::Refusal:
        return ReplyNote{Kind::StoppedRefusal, stop.reason};
    case ReplyStop::Kind::ContentFilter:
        return ReplyNote{Kind::StoppedContentFilter, stop.reason};
    case ReplyStop::Kind::Blocked:
        return ReplyNote{Kind::StoppedBlocked, stop.reason};
    case ReplyStop::Kind::PromptBlocked:
        return ReplyNote{Kind::PromptBlocked, stop.reason};
    case ReplyStop::Kind::Other:
        break;
    }
    return ReplyNote{Kind::StoppedOther, stop.reason};
}

bool ReplyNote::isUnauthorizedUsage(const QString &error)
{
    static const QStringList markers{QStringLiteral("code\": 803"), QStringLiteral("\"code\": 803"),
                                     QStringLiteral("code\":803"), QStringLiteral("User not authorized to use this API")};
    return std::any_of(markers.begin(), markers.end(), [&error](const QString &m) { return error.contains(m); });
}

ReplyNote ReplyNote::fromFailure(const QString &error, const QString &detail)
{
    return ReplyNote{isUnauthorizedUsage(error) ? Kind::Unauthorized : Kind::ReplyFailed, {}, detail.trimmed()};
}

QString ReplyNote::reasonText(const QString &reason)
{
    const QString key = kReasonKeyPrefix + reason.toLower();
    const QString worded = AppTranslations::text(key);
    return worded.isEmpty() || worded == key ? reason : worded;
}

QString ReplyNote::text() const
{
    switch (kind) {
    case Kind::StoppedLength:
        return AppTranslations::text(kStoppedLengthKey);
    case Kind::StoppedRefusal:
        return AppTranslations::text(kStoppedRefusalKey);
    case Kind::StoppedContentFilter:
        return AppTranslations::text(kStoppedFilterKey);
    case Kind::StoppedBlocked:
        return AppTranslations::text(kStoppedBlockedKey, replyNoteReasonParam(reasonText(reason)));
    case Kind::PromptBlocked:
        return AppTranslations::text(kPromptBlockedKey, replyNoteReasonParam(reasonText(reason)));
    case Kind::StoppedOther:
        return AppTranslations::text(kStoppedOtherKey, replyNoteReasonParam(reason));
    case Kind::ReplyFailed:
    case Kind::Unauthorized: {
        // The failure text is fixed; what the failure was about is the provider's own text.
        const QString text = kind == Kind::Unauthorized ? AppTranslations::text(kUnauthorizedKey) : kReplyFailedText;
        return detail.isEmpty() ? text : text + QLatin1Char('\n') + detail;
    }
    case Kind::SendFailed:
        return QStringLiteral("Error: ") + detail;
    case Kind::Interrupted:
        return AppTranslations::text(kInterruptedKey);
    }
    return {};
}

QString ReplyNote::kindName(Kind kind)
{
    for (const auto &[k, name] : kReplyNoteKindNames) {
        if (k == kind)
            return QString::fromLatin1(name);
    }
    return {};
}

QJsonObject ReplyNote::toJson() const
{
    QJsonObject o{{kReplyNoteKind, kindName(kind)}};
    if (!reason.isEmpty())
        o.insert(kReplyNoteReason, reason);
    if (!detail.isEmpty())
        o.insert(kReplyNoteDetail, detail);
    return o;
}

std::optional<ReplyNote> ReplyNote::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue kind = o.value(kReplyNoteKind);
    const QJsonValue reason = o.value(kReplyNoteReason);
    const QJsonValue detail = o.value(kReplyNoteDetail);
    if (!kind.isString() || !(reason.isUndefined() || reason.isString()) || !(detail.isUndefined() || detail.isString()))
        return std::nullopt;
    for (const auto &[k, name] : kReplyNoteKindNames) {
        if (kind.toString() == QLatin1String(name))
            return ReplyNote{k, reason.toString(), detail.toString()};
    }
    return std::nullopt;
}

} // namespace quillon
