// The timer of the scheduler: ITickSource (the 6 ms timer Timer1; QtTickSource in the
// program, a manual source in tests).
// Window thread: QtTickSource fires on the thread that owns it.
#pragma once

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

} // namespace shell
