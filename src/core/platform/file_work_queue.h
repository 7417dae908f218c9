#pragma once

#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroTask>
#include <QCoroFuture>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace quillon {

// One thread for the files the window has written: replacing a file atomically syncs it
// (QSaveFile, then rename), and a sync can wait for the disk for a second on a busy machine.
// Work runs in the order it was handed over, so files that must appear in an order do.
class FileWorkQueue {
public:
    // Runs fn on the queue's thread; the future carries its result, or its exception (which
    // co_await rethrows).
    template<typename Fn>
    static auto run(Fn fn) -> QFuture<std::invoke_result_t<Fn &>>
    {
        using Result = std::invoke_result_t<Fn &>;
        // The pool takes only copyable work, so the promise is shared.
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        start([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    fn();
                else
                    promise->addResult(fn());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // run(fn), awaited.
    template<typename Fn>
    static auto await(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>
    {
        using Result = std::invoke_result_t<Fn &>;
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QFuture<Result> future = run(std::move(fn));
        if constexpr (std::is_void_v<Result>) {
            co_await future; // rethrows the work's exception
        } else {
            Result result = co_await future;
            co_return result;
        }
    }

    // Whether the caller runs on the queue's thread (for tests and assertions).
    static bool isQueueThread();

private:
    static void start(std::function<void()> work);
};

} // namespace quillon
