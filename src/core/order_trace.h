// OrderTrace: the times at which a cloud order passes each stage inside the centre, for load
// measurements. Switched on only by the environment: HZN_ORDER_TRACE=<file>. Every mark is one
// line "<monotonic ns> <stage> <key>" (the key is the order number, or "SERIAL:HHHH" where
// only the device and transaction number are known); lines are buffered and written when the
// buffer fills and at exit. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// CLOCK_MONOTONIC in nanoseconds: the clock a load driver on the same computer reads.
int64_t monotonicNs();
bool orderTraceOn();
void orderTrace(const char *stage, const std::string &key, int64_t atNs = 0);
// The receive time of the message the window thread is handling now (0: none).
void setOrderTraceReceived(int64_t ns);
int64_t orderTraceReceived();

} // namespace core
