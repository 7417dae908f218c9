#include "proxy/catalogue/user_number.h"

#include "core/account/auth_service.h"
#include "core/settings/app_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <limits>
#include <utility>

namespace quillon {

namespace {

std::chrono::milliseconds g_pollInterval = UserNumber::kDefaultPollInterval;
std::chrono::milliseconds g_waitBound = UserNumber::kDefaultWaitBound;

qint64 absolute(qint64 v)
{
    if (v == std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::max();
    return v < 0 ? -v : v;
}

// The polls of the account waits under way. At quit every one of them ends at once, so a
// wait still polling when the event loop ends finishes and frees its task (and those of its
// callers) instead of staying suspended for ever.
struct AccountPolls {
    QList<std::coroutine_handle<>> paused;
    QPointer<QCoreApplication> watched;
    bool quitting = false;
};

AccountPolls &accountPolls()
{
    static AccountPolls polls;
    return polls;
}

void watchForQuit()
{
    AccountPolls &polls = accountPolls();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || polls.watched == app)
        return;
    polls.watched = app;
    polls.quitting = false;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
        AccountPolls &polls = accountPolls();
        polls.quitting = true;
        for (const std::coroutine_handle<> waiting : std::exchange(polls.paused, {}))
            waiting.resume();
    });
}

struct AccountPoll {
    std::chrono::milliseconds interval;
    bool await_ready() const noexcept { return accountPolls().quitting; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        accountPolls().paused.append(waiting);
        QTimer::singleShot(interval, [waiting] {
            // Not there when the quit has already ended the poll.
            if (accountPolls().paused.removeOne(waiting))
                waiting.resume();
        });
    }
    void await_resume() const noexcept {}
};

// True once the account service is ready; false when the bound ran out first or the
// application is quitting.
QCoro::Task<bool> waitForAccountService()
{
    watchForQuit();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!AuthService::instance().isInitialized()) {
        if (accountPolls().quitting)
            co_return false;
        if (std::chrono::milliseconds(elapsed.elapsed()) >= g_waitBound) {
            qWarning().noquote() << QStringLiteral(
                                        "Account service not ready after %1 ms; using the device's first-use number")
                                        .arg(g_waitBound.count());
            co_return false;
        }
        co_await AccountPoll{g_pollInterval};
    }
    co_return true;
}

// The signed-in user's id, or empty when nobody is signed in (or the service is not ready).
QCoro::Task<QString> signedInUserId()
{
    if (!co_await waitForAccountService())
        co_return QString();
    const QString id = AuthService::instance().getUserId();
    co_return (id.isEmpty() || id == QLatin1String("0")) ? QString() : id;
}

qint64 firstUseTime()
{
    bool exists = false;
    try {
        exists = AppSetting::isConfigExist(UserNumber::kFirstUseKey);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cannot read the first-use time:" << QString::fromUtf8(e.what());
    }
    if (exists)
        return AppSetting::getUserIntConfig(UserNumber::kFirstUseKey, 0);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, now))
        qWarning().noquote() << "Cannot store the first-use time; it is used for this run only";
    return now;
}

} // namespace

quint32 UserNumber::stringHash(const QString &text)
{
    quint32 h = 0;
    for (const QChar c : text) {
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1 : h;
}

qint64 UserNumber::mix(qint64 value)
{
    // Signed 64-bit arithmetic: right shifts keep the sign, products wrap around.
    const auto times = [](qint64 x, quint64 factor) { return qint64(quint64(x) * factor); };
    qint64 x = value;
    x ^= x >> 16;
    x = times(x, 0x85EBCA6Bull);
    x ^= x >> 13;
    x = times(x, 0xC2B2AE35ull);
    x ^= x >> 16;
    return absolute(x);
}

QCoro::Task<qint64> UserNumber::forCatalogue()
{
    const QString userId = co_await signedInUserId();
    if (!userId.isEmpty())
        co_return qint64(stringHash(userId));
    co_return absolute(firstUseTime());
}

QCoro::Task<qint64> UserNumber::forResidential()
{
    const QString userId = co_await signedInUserId();
    if (!userId.isEmpty())
        co_return mix(qint64(stringHash(userId)));
    co_return mix(firstUseTime());
}

void UserNumber::setAccountWait(std::chrono::milliseconds interval, std::chrono::milliseconds bound)
{
    g_pollInterval = interval;
    g_waitBound = bound;
}

} // namespace quillon
