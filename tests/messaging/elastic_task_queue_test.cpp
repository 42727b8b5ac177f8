// The HTTP server's connection queue: tasks that hold their thread (kept-alive connections)
// beyond the core are all started at once, up to the maximum; threads beyond the core end
// when idle; shutdown runs what is queued and joins. Also a real cpp-httplib server on
// loopback with more kept-alive clients than core threads: every client is answered.
#include "messaging/elastic_task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ElasticTaskQueue, GrowsForTasksThatHoldTheirThreadsUpToTheMaximumThenShrinks)
{
    messaging::ElasticTaskQueue queue(2, 6, 50ms);
    EXPECT_EQ(queue.threads(), 2u);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0}, done{0};
    for (int i = 0; i < 8; ++i)
        queue.enqueue([&, released] {
            ++running;
            released.wait();
            ++done;
        });
    EXPECT_TRUE(waitUntil([&] { return running.load() == 6; })) << running.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(running.load(), 6) << "no more than the maximum at once";
    EXPECT_EQ(queue.waiting(), 2u);
    EXPECT_EQ(queue.peakThreads(), 6u);
    release.set_value();
    EXPECT_TRUE(waitUntil([&] { return done.load() == 8; }));
    // Idle beyond the core: they end, and a later task is still served.
    EXPECT_TRUE(waitUntil([&] { return queue.threads() == 2u; })) << queue.threads();
    std::atomic<bool> later{false};
    queue.enqueue([&later] { later = true; });
    EXPECT_TRUE(waitUntil([&later] { return later.load(); }));
}

// The workers run at the nice value given (a lower priority than their creator), the core
// ones and those started for a burst alike; without one they keep their creator's.
TEST(ElasticTaskQueue, WorkersRunAtTheNiceValueGiven)
{
    const int base = messaging::threadNice();
    const int wanted = std::min(base + 5, 19);
    std::mutex lock;
    std::vector<int> seen;
    {
        messaging::ElasticTaskQueue queue(1, 4, 1000ms, wanted);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        for (int i = 0; i < 3; ++i)
            queue.enqueue([&, released] {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    seen.push_back(messaging::threadNice());
                }
                released.wait();
            });
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return seen.size() == 3;
        }));
        release.set_value();
        queue.shutdown();
    }
    EXPECT_EQ(seen, (std::vector<int>{wanted, wanted, wanted}));
    EXPECT_EQ(messaging::threadNice(), base); // the creator keeps its own

    int plain = -100;
    {
        messaging::ElasticTaskQueue queue(1, 1, 1000ms);
        queue.enqueue([&plain] { plain = messaging::threadNice(); });
        queue.shutdown();
    }
    EXPECT_EQ(plain, base);
}

TEST(ElasticTaskQueue, ShutdownRunsWhatIsQueuedAndJoins)
{
    std::atomic<int> done{0};
    {
        messaging::ElasticTaskQueue queue(1, 1, 1000ms);
        for (int i = 0; i < 5; ++i)
            queue.enqueue([&done] {
                std::this_thread::sleep_for(2ms);
                ++done;
            });
        queue.shutdown();
        EXPECT_EQ(done.load(), 5);
        queue.enqueue([&done] { ++done; }); // after shutdown: dropped
    }
    EXPECT_EQ(done.load(), 5);
}

TEST(ElasticTaskQueue, ServerAnswersMoreKeptAliveClientsThanCoreThreads)
{
    constexpr int CLIENTS = 24;
    httplib::Server server;
    server.new_task_queue = [] { return new messaging::ElasticTaskQueue(4, 64, 1000ms); };
    server.Post("/ping",
                [](const httplib::Request &, httplib::Response &res) { res.set_content("pong", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.listen_after_bind(); });
    ASSERT_TRUE(waitUntil([&server] { return server.is_running(); }));

    // Every client keeps its connection open between its requests, as terminals do.
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
        clients.back()->set_keep_alive(true);
        clients.back()->set_read_timeout(3, 0);
    }
    int answered = 0;
    for (int round = 0; round < 2; ++round)
        for (auto &client : clients) {
            const auto result = client->Post("/ping", "{}", "application/json");
            answered += result && result->status == 200 && result->body == "pong";
        }
    EXPECT_EQ(answered, 2 * CLIENTS);
    clients.clear();
    server.stop();
    serving.join();
}

} // namespace
