#pragma once

#include "core/platform/http_fetch.h"

namespace quillon {

// Why a download brought no usable text, in terms a person can act on: no network at all,
// a server that did not answer (or answered with an error), an answer that cannot be read.
enum class FetchFailure { None, NoNetwork, NoAnswer, Unreadable };

// The kind of failure of a result that brought no usable text.
FetchFailure fetchFailureOf(const HttpResult &result);

} // namespace quillon
