// Waiting on the Qt event loop in tests: waitFor (until a condition or a time-out) and spin
// (a while, to see that nothing happens). The caller's thread must own the application's
// event loop.
#pragma once

#include <functional>

namespace testsupport {

// Runs the event loop until done() or the time-out; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 3000);
// Runs the event loop for a while.
void spin(int ms);

} // namespace testsupport
