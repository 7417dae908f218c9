#pragma once

#include "core/platform/fetch_failure.h"

#include <QMargins>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace quillon {

// What a MarkdownContentWidget shows: a text given inline, or the text at `url` kept in a
// file cache that is fetched again only when `version` is above the stored one (-1 never
// reads the cache).
struct MarkdownContentConfig {
    QString content;   // shown unchanged; wins over `url` when not empty
    QString url;
    QString errorText; // first part of every failure text
    std::optional<QMargins> padding;
    int version = 0;

    // Whether a change from `other` needs a new load (padding alone does not).
    bool loadsDifferently(const MarkdownContentConfig &other) const
    {
        return content != other.content || url != other.url || version != other.version;
    }
};

// The outcome of one load: the text to show, or the failure text to show in its place (an
// empty failure text shows nothing).
struct MarkdownLoadResult {
    std::optional<QString> text;
    std::optional<QString> error;
    FetchFailure failure = FetchFailure::None; // with a non-empty error
};

// Loads the text of a MarkdownContentWidget; the widget itself only shows the outcome.
class MarkdownContentLoader {
public:
    static inline const QString kVersionKeyPrefix = QStringLiteral("markdown_cache_version_");
    static constexpr std::chrono::milliseconds kDefaultDownloadTimeout{30000};

    // The cache file name of a URL: the address without "https://" and "http://", every
    // "/", ":", "?" and "&" turned into "_" (at most 120 characters of it), then "-" and
    // 16 hexadecimal digits of the SHA-256 of the whole URL, so that no two URLs share a
    // file, then ".md".
    static QString cacheFileName(const QString &url);
    static QString cacheVersionKey(const QString &fileName) { return kVersionKeyPrefix + fileName; }
    // The folder "cache" of the application-support folder.
    static QString cacheDirectory();

    static QCoro::Task<MarkdownLoadResult> load(MarkdownContentConfig config);

    // The client downloads go through (direct, no proxy); created on first use.
    static QNetworkAccessManager &networkManager();
    // A download that takes longer than this fails.
    static void setDownloadTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds downloadTimeout();
};

} // namespace quillon
