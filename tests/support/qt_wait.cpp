// waitFor and spin.
#include "support/qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps an idle wait from taking a whole core, since processEvents returns
        // as soon as no events are left to handle.
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace testsupport
