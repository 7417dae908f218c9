#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace quillon::testing {

namespace detail {

template<typename T>
QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> task, std::exception_ptr &error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> guardedVoid(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
        co_return true;
    } catch (...) {
        error = std::current_exception();
    }
    co_return false;
}

} // namespace detail

// Waits for a task and answers its result, rethrowing what it threw. (QCoro::waitFor alone
// never returns when the task ends with an exception.)
template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::guardedVoid(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result = QCoro::waitFor(detail::guarded<T>(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Waits for a task and answers the exception of type E it ended with, if any.
template<typename E, typename T>
std::optional<E> awaitFailure(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace quillon::testing
