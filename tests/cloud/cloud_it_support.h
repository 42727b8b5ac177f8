// Shared pieces of the cloud integration tests: a fresh cloud stand-in per test on a
// free loopback port, a port nobody listens on, and a capture of log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloudsim/cloud_sim.h"
#include "core/log.h"

namespace cloudit {

class CloudSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE));
        ASSERT_GT(sim->start(), 0);
    }
    void TearDown() override { sim.reset(); }

    std::string url(const std::string &path) const { return sim->baseUrl() + path; }
    // The cloud API host setting that reaches the stand-in.
    std::string host() const { return "127.0.0.1:" + std::to_string(sim->port()); }

    std::unique_ptr<cloudsim::CloudSim> sim;
};

// A loopback port that refuses connections: bound once to find it, then closed.
inline int refusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class LogCapture
{
public:
    LogCapture()
        : m_handle(core::logger().subscribe([this](const core::LogLine &line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        }))
    {
    }
    ~LogCapture() { core::logger().unsubscribe(m_handle); }

    std::vector<core::LogLine> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<core::LogLine> m_lines;
    int m_handle;
};

// Member names of a received envelope in the order they stood in the text.
inline std::vector<std::string> memberNames(const nlohmann::ordered_json &object)
{
    std::vector<std::string> names;
    for (const auto &item : object.items())
        names.push_back(item.key());
    return names;
}

} // namespace cloudit
