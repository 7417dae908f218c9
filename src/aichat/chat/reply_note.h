#pragma once

#include "aichat/providers/reply_stream.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillon {

// What the application says about a reply beside what the model wrote: why it stopped early,
// why it failed, that the application quit while it was written. A conversation entry keeps
// the note's kind and figures (the provider's reason, the failure's detail) and the note is
// worded each time it is drawn, in the language shown then; the sentence written into the
// entry's content when the note was made stays there for the readers that read content only.
//
// Every kind of note the chat writes is here, so whatever ends a reply (the provider, a
// failure, the quit) words it the same way.
struct ReplyNote {
    enum class Kind {
        // The provider stopped the reply early.
        StoppedLength,        // at the length limit
        StoppedRefusal,       // the model declined to answer
        StoppedContentFilter, // a content filter stopped it
        StoppedBlocked,       // the provider blocked the rest of it, for the reason given
        PromptBlocked,        // the provider refused to answer the message at all, for the reason given
        StoppedOther,         // another reason, given as the provider's word
        // The reply did not come.
        ReplyFailed,          // the fixed failure text, and the failure's detail below it
        Unauthorized,         // the account may not use the model (detail as above)
        SendFailed,           // the send could not start (detail: the failure's text)
        // The application quit while the reply was written.
        Interrupted,
    };

    Kind kind = Kind::StoppedOther;
    // The provider's own word for the stop or the block ("max_tokens", "SAFETY", …).
    QString reason = {};
    // What the failure was about (the provider's message and status), or the failure's text.
    QString detail = {};

    // The note of a reply the provider ended as `stop`; none for a complete reply.
    static std::optional<ReplyNote> fromStop(const ReplyStop &stop);
    // The note of a failed reply (`error` the failure's text, `detail` what it was about).
    static ReplyNote fromFailure(const QString &error, const QString &detail = {});

    // The note in the current language.
    QString text() const;

    // The entry's key that keeps the note, and its stored form: {"kind": …} with "reason" and
    // "detail" when they are not empty.
    static inline const QString kEntryKey = QStringLiteral("replyNote");
    QJsonObject toJson() const;
    // None for a value that is not a note of a kind this version knows.
    static std::optional<ReplyNote> fromJson(const QJsonValue &value);
    static QString kindName(Kind kind);

    // The translation keys of the worded notes.
    static inline const QString kStoppedLengthKey = QStringLiteral("aichatpage.reply_stopped.length");
    static inline const QString kStoppedRefusalKey = QStringLiteral("aichatpage.reply_stopped.refusal");
    static inline const QString kStoppedFilterKey = QStringLiteral("aichatpage.reply_stopped.content_filter");
    static inline const QString kStoppedBlockedKey = QStringLiteral("aichatpage.reply_stopped.blocked");
    static inline const QString kStoppedOtherKey = QStringLiteral("aichatpage.reply_stopped.other");
    static inline const QString kPromptBlockedKey = QStringLiteral("aichatpage.reply_stopped.prompt_blocked");
    static inline const QString kUnauthorizedKey = QStringLiteral("aichatpage.errors.unauthorized_usage_mode");
    static inline const QString kInterruptedKey = QStringLiteral("aichatpage.errors.reply_interrupted");
    // The words for a block's reason: this prefix and the provider's word in lower case
    // ("…reasons.prohibited_content"); a word without a text of its own is shown as it is.
    static inline const QString kReasonKeyPrefix = QStringLiteral("aichatpage.reply_stopped.reasons.");
    // The failure text of a reply, fixed in English.
    static inline const QString kReplyFailedText =
        QStringLiteral("Error: Failed to get response from AI service. Please try again later.");

    // A block's reason in words, in the current language.
    static QString reasonText(const QString &reason);
    static bool isUnauthorizedUsage(const QString &error);

    friend bool operator==(const ReplyNote &, const ReplyNote &) = default;
};

} // namespace quillon
