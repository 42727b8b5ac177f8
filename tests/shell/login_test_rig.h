// The login tests' rig: the cloud stand-in in-process (its fixture with this test's host
// bindings), the real cloud client, shared tables, a settings file in a temp folder, a fake
// shop database recording its calls, and the messages the operator would see.
#pragma once

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/login_controller.h"
#include "shell/login_data.h"
#include "support/test_support.h"

namespace logintest {

// md5 of the MAC text "0A1B2C3D4E5F" (md5sum), and its slot IDs.
inline constexpr const char *HOST_ID = "04373bcd90003faaa0880577512b6251";
// A slot ID keeps the first 28 characters of HOST_ID and ends in four digits, 0002 for slot 1.
inline constexpr const char *HOST_ID_SLOT1 = "04373bcd90003faaa0880577512b0002";
inline constexpr const char *LOGIN_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";    // the stand-in's login key
inline constexpr const char *PASSWORD_MD5 = "e14fcd72fc01736928c70c08a0328de5"; // "123456"
inline constexpr int64_t NOW = 1700000000;

// Answers from its public fields, which a test sets beforehand, and appends one text per call to
// calls, so the order across methods can be checked. It stores nothing: after insertSellerInfo,
// hasSellerInfo still returns the value of hasSeller.
class FakeLoginDatabase : public shell::ILoginDatabase
{
public:
    std::vector<std::string> calls;
    std::optional<shell::SellerShop> seller;
    std::array<std::string, 4> lastNumbers;
    bool hasKey = false;
    bool hasSeller = false;
    bool failQueries = false;

    std::optional<shell::SellerShop> findSellerShop(const std::array<std::string, 4> &numbers) override
    {
        lastNumbers = numbers;
        calls.push_back("findSellerShop");
        return seller;
    }
    bool hasCustomerShopKey(int32_t orgId) override
    {
        calls.push_back("hasCustomerShopKey " + std::to_string(orgId));
        // The call is recorded before the throw, so a test can see that the query was tried. The
        // other methods ignore failQueries.
        if (failQueries)
            throw std::runtime_error("Lost connection to server");
        return hasKey;
    }
    bool hasSellerInfo(int32_t orgId) override
    {
        calls.push_back("hasSellerInfo " + std::to_string(orgId));
        return hasSeller;
    }
    void DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames) override
    {
        // Gives, for example, "DownloadCloudTables 0 a_org_mstr a_org_setup": the slot, then the
        // names in the order passed.
        std::string call = "DownloadCloudTables " + std::to_string(slot);
        for (const auto &name : tableNames)
            call += " " + name;
        calls.push_back(call);
    }
    void insertSellerInfo(int32_t orgId, int32_t orgTopId) override
    {
        calls.push_back("insertSellerInfo " + std::to_string(orgId) + " " + std::to_string(orgTopId));
    }
};

using Bindings = std::vector<std::pair<std::string, int>>;

// A test builds the rig, adjusts tables or database as needed, then calls create(). Settings file
// and password key stay in the rig's folder, so a second create() acts like a restart on the same
// files.
struct LoginRig
{
    // bindings: host ID -> org id of the stand-in's "login_hosts".
    explicit LoginRig(const Bindings &bindings = {{HOST_ID, 1001}}, std::string cloudHost = {})
        : clock(NOW), tables(std::make_unique<core::SharedTables>())
    {
        nlohmann::json doc = nlohmann::json::parse(std::ifstream(CLOUDSIM_FIXTURE));
        for (const auto &[host, org] : bindings)
            doc["login_hosts"].push_back({{"host_id", host}, {"org_id", org}});
        sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromJson(doc));
        EXPECT_GT(sim->start(), 0);
        // A given cloudHost sends the client elsewhere while the simulator still runs, so requests
        // to another address can be tested.
        host = cloudHost.empty() ? sim->baseUrl() : cloudHost;
        // The code page is a global of the whole process: it is set to a known value here and put
        // back by the destructor, or later tests would inherit 437.
        savedCodePage = lang::UiCodePage;
        lang::UiCodePage = 437;
    }
    ~LoginRig() { lang::UiCodePage = savedCodePage; }

    std::filesystem::path ini() const { return dir.path() / "HznCtrl.ini"; }
    shell::LoginPasswordStore passwords() const { return shell::LoginPasswordStore(dir.path() / "config"); }

    shell::LoginController &create()
    {
        controller = std::make_unique<shell::LoginController>(
            shell::LoginContext{*tables, http, host, LOGIN_KEY, HOST_ID, ini(), passwords(), &database});
        controller->setMessageFunction([this](const std::string &text) { messages.push_back(text); });
        controller->FormCreate();
        return *controller;
    }

    core::TShopConfig &slot(size_t index) { return tables->ShopConfigTable[index]; }

    // The inner JSON texts of the dev-ctrl requests received, in order.
    std::vector<std::string> innerTexts() const
    {
        std::vector<std::string> texts;
        for (const auto &request : sim->requests())
            texts.push_back(request.innerText);
        return texts;
    }

    testsupport::TempDir dir;
    testsupport::FixedClock clock;
    std::unique_ptr<cloudsim::CloudSim> sim;
    std::string host;
    core::CloudHttpClient http;
    std::unique_ptr<core::SharedTables> tables;
    FakeLoginDatabase database;
    std::vector<std::string> messages;
    // Declared after everything it uses: members are destroyed in reverse, so the controller goes
    // before the database, tables and HTTP client it was given.
    std::unique_ptr<shell::LoginController> controller;
    int32_t savedCodePage = 0;
};

} // namespace logintest
