// QtTickSource.
#include "shell/tick_source.h"

namespace shell {

QtTickSource::QtTickSource(QObject *parent) : QObject(parent)
{
    // A precise timer: the scheduler counts ticks, and a coarse timer would stretch the
    // 42 ms step far beyond what the job table assumes.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_handler)
            m_handler();
    });
}

void QtTickSource::setHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
}

void QtTickSource::start(int intervalMs)
{
    m_timer.start(intervalMs);
}

void QtTickSource::stop()
{
    m_timer.stop();
}

bool QtTickSource::isActive() const
{
    return m_timer.isActive();
}

} // namespace shell
