// The clock seam of the scheduler: ITickSource (the 6 ms timer Timer1; QtTickSource in the
// program, a manual source in tests), the millisecond tick count systemTickCount, and the
// blocking pause the scheduler's reconnects use.
// Window thread: QtTickSource fires on the thread that owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QObject>
#include <QTimer>

namespace shell {

class ITickSource
{
public:
    virtual ~ITickSource() = default;

    // handler runs on every tick while the source is active.
    virtual void setHandler(std::function<void()> handler) = 0;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class QtTickSource : public QObject, public ITickSource
{
    Q_OBJECT

public:
    explicit QtTickSource(QObject *parent = nullptr);

    void setHandler(std::function<void()> handler) override;
    void start(int intervalMs) override;
    void stop() override;
    bool isActive() const override;

private:
    QTimer m_timer;
    std::function<void()> m_handler;
};

// Milliseconds of a monotonic clock, as 32 bits: the value wraps after 49.7 days, so
// callers compare differences (uint32_t arithmetic), never the values themselves.
uint32_t systemTickCount();
using MsTickFunction = std::function<uint32_t()>;

// A pause that blocks the calling thread; tests pass one that does not sleep.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;
void blockingPause(std::chrono::milliseconds duration);

} // namespace shell
