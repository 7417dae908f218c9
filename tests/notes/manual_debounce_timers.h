#pragma once

#include "notes/textstorage/text_storage_model.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace quillon::testing {

// Debounce timers on a clock the test advances by hand; a timer fires once the clock
// reaches its due time, the earliest first.
class ManualDebounceTimers {
public:
    class Timer : public DebounceTimer {
    public:
        explicit Timer(ManualDebounceTimers *owner)
            : m_owner(owner)
        {
            m_owner->m_timers.append(this);
        }
        ~Timer() override { m_owner->m_timers.removeOne(this); }
        void start(std::chrono::milliseconds delay, std::function<void()> fire) override
        {
            m_due = m_owner->m_now + delay.count();
            m_fire = std::move(fire);
        }
        void cancel() override
        {
            m_due = -1;
            m_fire = nullptr;
        }

    private:
        friend class ManualDebounceTimers;
        ManualDebounceTimers *m_owner;
        qint64 m_due = -1;
        std::function<void()> m_fire;
    };

    DebounceTimerFactory factory()
    {
        return [this] { return std::make_unique<Timer>(this); };
    }

    void advance(qint64 milliseconds)
    {
        const qint64 target = m_now + milliseconds;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : std::as_const(m_timers)) {
                if (timer->m_due >= 0 && timer->m_due <= target && (!next || timer->m_due < next->m_due)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            m_now = next->m_due;
            next->m_due = -1;
            auto fire = std::move(next->m_fire);
            next->m_fire = nullptr;
            fire();
        }
        m_now = target;
    }

    int pending() const
    {
        return int(std::count_if(m_timers.cbegin(), m_timers.cend(), [](const Timer *t) { return t->m_due >= 0; }));
    }

private:
    qint64 m_now = 0;
    QList<Timer *> m_timers;
};

} // namespace quillon::testing
