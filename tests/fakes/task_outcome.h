#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace quillon::fakes {

// The end of a task: its value, or the text of the exception it ended with. QCoro 0.8's
// waitFor never returns when the awaited task throws, so tests that expect a failure wait
// through this instead.
template<typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::optional<QString> failure;
    bool failed() const { return failure.has_value(); }
};

template<>
struct TaskOutcome<void> {
    std::optional<QString> failure;
    bool failed() const { return failure.has_value(); }
};

namespace detail {

template<typename T>
QCoro::Task<TaskOutcome<T>> catching(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value = co_await std::move(task);
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.failure = QStringLiteral("unknown exception");
    }
    co_return outcome;
}

} // namespace detail

template<typename T>
TaskOutcome<T> waitOutcome(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::catching(std::move(task)));
}

} // namespace quillon::fakes
