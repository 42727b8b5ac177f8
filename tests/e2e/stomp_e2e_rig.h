// The rig of the cloud order suites: CentreTest with the cloud link on, linked to the
// private RabbitMQ of the "rabbitmq" fixture (the stand-in's login gives the shop its
// queue login), and the cloud's side of the queues (signed envelopes, a STOMP login).
// Test thread only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "e2e_rig.h"
#include "lang/codepage.h"
#include "messaging/stomp_client.h"

namespace e2etest {

class StompCentreTest : public CentreTest
{
public:
    static void SetUpTestSuite() { broker() = testsupport::loadEnvFile(brokerDir() / "rabbitmq.env"); }

    static std::filesystem::path brokerDir() { return HZN_RABBITMQ_DIR; }
    static std::map<std::string, std::string> &broker()
    {
        static std::map<std::string, std::string> facts;
        return facts;
    }

protected:
    void SetUp() override
    {
        if (broker().empty())
            GTEST_SKIP() << "no RabbitMQ facts; run the suite through ctest (fixture rabbitmq)";
        CentreTest::SetUp();
    }
    void adjustFixture(cloudsim::Fixture &fixture) override
    {
        for (auto &shop : fixture.raw["login_shops"]) {
            if (shop.value("org_id", 0) != SHOP_ORG_ID)
                continue;
            shop["mq_server"] = broker()["HZN_STOMP_HOST"];
            shop["mq_port"] = std::atoi(broker()["HZN_STOMP_PORT"].c_str());
            shop["mq_login"] = broker()["HZN_STOMP_USER"];
            shop["mq_password"] = broker()["HZN_STOMP_PASSWORD"];
        }
        for (const cloudsim::SimShop &shop : fixture.shops)
            if (shop.orgId == SHOP_ORG_ID)
                m_signKey = shop.signKey;
    }
    std::string extraInstallation() override
    {
        return "\n[MessageQueue]\nCloudStompPort=" + broker()["HZN_STOMP_PORT"] + "\n";
    }
    bool enableCloud() override { return true; }

    // A command envelope as the cloud signs it (the inner JSON in code page 936).
    std::string envelope(const std::string &command, const std::string &inner)
    {
        const std::string d = core::Base64Encode(lang::utf8ToGbk(inner));
        core::Json e = core::Json::object();
        core::jsonSet(e, "c", command);
        core::jsonSet(e, "d", d);
        core::jsonSet(e, "k", core::SignCloudRequestKey(d, m_signKey));
        core::jsonSet(e, "m", "");
        core::jsonSet(e, "oc", SHOP_ORG_ID);
        core::jsonSet(e, "s", 0);
        core::jsonSet(e, "t", core::UnixNow());
        return core::writeCompactJson(e);
    }

    messaging::StompConnectOptions login()
    {
        messaging::StompConnectOptions o;
        o.login = broker()["HZN_STOMP_USER"];
        o.passcode = broker()["HZN_STOMP_PASSWORD"];
        return o;
    }
    uint16_t brokerPort() { return static_cast<uint16_t>(std::atoi(broker()["HZN_STOMP_PORT"].c_str())); }
    // The shop's receive queue: the shop's device id is this test's own.
    std::string shopQueue() const { return "/queue/ORG1001_DEV" + std::to_string(m_devId) + "_QUEUE"; }

    std::string m_signKey;
};

} // namespace e2etest
