#include "core/platform/fetch_failure.h"

namespace quillon {

FetchFailure fetchFailureOf(const HttpResult &result)
{
    if (result.hasReply())
        return FetchFailure::NoAnswer; // answered, but not with what was asked for
    switch (result.error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return FetchFailure::NoNetwork;
    default:
        return FetchFailure::NoAnswer;
    }
}

} // namespace quillon
