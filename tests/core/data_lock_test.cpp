// The shared lock's favoured (window) thread: while it waits, a thread that comes later does
// not take the lock before it; a thread that already holds the lock takes it again without
// holding back; and the favoured thread's waits are measured.
#include "core/data_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(DataLock, TheFavouredThreadGoesBeforeThreadsThatComeWhileItWaits)
{
    core::DataLock lock;
    lock.favourThisThread();
    std::mutex orderLock;
    std::vector<std::string> order;
    std::promise<void> held, release, reheld;
    std::thread holder([&] {
        std::lock_guard<core::DataLock> hold(lock);
        held.set_value();
        release.get_future().wait();
        // Held already: taking it again does not hold back for the waiting favoured thread.
        std::lock_guard<core::DataLock> again(lock);
        reheld.set_value();
        std::this_thread::sleep_for(20ms);
    });
    held.get_future().wait();
    // This thread (the favoured one) waits; a later thread comes while it does.
    std::thread later([&] {
        EXPECT_TRUE(waitUntil([&lock] { return lock.favouredWaiting(); }));
        std::lock_guard<core::DataLock> hold(lock);
        std::lock_guard<std::mutex> o(orderLock);
        order.push_back("later");
    });
    std::thread releaser([&] {
        EXPECT_TRUE(waitUntil([&lock] { return lock.favouredWaiting(); }));
        std::this_thread::sleep_for(30ms); // the later thread is holding back by now
        release.set_value();
    });
    {
        std::lock_guard<core::DataLock> hold(lock); // waits for the holder
        std::lock_guard<std::mutex> o(orderLock);
        order.push_back("favoured");
    }
    later.join();
    releaser.join();
    holder.join();
    EXPECT_EQ(reheld.get_future().wait_for(0s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"favoured", "later"}));
    EXPECT_GE(lock.takeWatchedMaxWaitUs(), 30000);
    EXPECT_EQ(lock.takeWatchedMaxWaitUs(), 0) << "taken";
}

} // namespace
