// Shared pieces of the cloud integration tests: a fresh cloud stand-in per test on a
// free loopback port, a port nobody listens on, and a capture of log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloudsim/cloud_sim.h"
#include "core/log.h"
#include "support/test_support.h"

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

using testsupport::refusedPort;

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
