#pragma once

#include <QString>

#include "fakes/task_support.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace quillon::fakes {

// The end of a task: its value, or the text of the exception it ended with.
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

// Waits through testing::await, which already keeps QCoro's waitFor from hanging on a
// throwing task, and turns the exception into text.
template<typename T>
TaskOutcome<T> waitOutcome(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            testing::await(std::move(task));
        else
            outcome.value = testing::await(std::move(task));
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.failure = QStringLiteral("unknown exception");
    }
    return outcome;
}

} // namespace quillon::fakes
