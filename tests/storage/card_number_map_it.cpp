// The card-number mapping against MariaDB and the cloud stand-in (open API
// "get-card-sn"): mapped identity cards, registration, and GetMemberIdByCardNo.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/open_api_client.h"
#include "storage_it_fixture.h"

namespace {

// Runs the mapping of identity-card texts to member card numbers on a live database, with a
// simulated cloud server behind the open API client. SetUp derives a serial and a card number from
// the test's org id, and a test then opens a centre whose card lookup goes through openApi to sim.
// Outcomes are read from the returned text, the row in com2_card_sn and the simulator's request
// count, which shows whether the cloud was asked. The simulator must be running before openApi is
// built, because its port is part of the client's address.
class CardNumberMapTest : public storagetest::StorageDbTest
{
protected:
    // Serial and card number both come from org / 1000, so the row a test works on follows its org
    // id. For org 1234000 the quotient is 1234, which gives serial 000004D2 and card number
    // 2900001234. The modulus keeps the number at ten digits beginning with 2.
    void SetUp() override
    {
        StorageDbTest::SetUp();
        sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE));
        ASSERT_GT(sim->start(), 0);
        const core::InstallSettings defaults;
        openApi = std::make_unique<core::OpenApiClient>(http, "127.0.0.1:" + std::to_string(sim->port()),
                                                        defaults.get(core::installkey::OPEN_API_APP_ID),
                                                        defaults.get(core::installkey::OPEN_API_APP_SECRET));
        org = testOrgId();
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(org / 1000));
        serial = text;
        cardNo = "2" + std::to_string(900000000 + (org / 1000) % 100000000);
        // A run that stopped before its clean-up may have left this serial mapped, and the
        // unmapped cases would then find a card number.
        exec("DELETE FROM com2_card_sn WHERE member_idcardsn = ?", {serial});
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed, so the admin connection may be missing
        // or closed here.
        if (m_admin && m_admin->isOpen())
            exec("DELETE FROM com2_card_sn WHERE member_idcardsn = ?", {serial});
        sim.reset();
        StorageDbTest::TearDown();
    }

    // A centre with registration on for its shop code, or off.
    std::unique_ptr<storagetest::Centre> centre(bool registration)
    {
        // The setting takes the first 8 characters of the shop code, while the stored row carries
        // the whole code. Org 1234000 gives SC1234000 for the row and SC123400 for the setting.
        const std::string shopCode = "SC" + std::to_string(org);
        auto c = openCentre(org, 1, "PC-A",
                            registration ? "[OpenApi]\nIdCardRegShopCode=" + shopCode.substr(0, 8) + "\n" : "");
        // The lambda reads openApi through the fixture at call time, so the centre must not map
        // cards after the fixture is gone. Tests hold the centre in a local variable, which ends
        // first.
        c->dm->setCardSnLookup(
            [this](const std::string &sn, int32_t orgId) { return openApi->CardSnToCardNo(sn, orgId); });
        return c;
    }

    void cloudKnowsSerial()
    {
        // The member number and checksum given here differ from what registration stores, so a
        // test can tell which of the cloud's values are used.
        sim->withFixture([&](cloudsim::Fixture &f) { f.cardSns.push_back({serial, cardNo, "M" + cardNo, "7F"}); });
    }

    int mappingRows()
    {
        // COUNT(*) returns one row even when nothing matches, so the first cell can be read
        // without a check.
        return query("SELECT COUNT(*) FROM com2_card_sn WHERE member_idcardsn = ?", {serial})[0][0].toInt();
    }

    // Declared before openApi, which is built on it, so it is destroyed after the client.
    core::CloudHttpClient http;
    std::unique_ptr<cloudsim::CloudSim> sim;
    std::unique_ptr<core::OpenApiClient> openApi;
    int org = 0;
    std::string serial;
    std::string cardNo;
};

// A stored mapping is enough: both forms return the card number with registration off and without
// a request to the cloud.
TEST_F(CardNumberMapTest, MappedIdentityCardGivesTheMemberCardNumber)
{
    exec("INSERT INTO com2_card_sn (org_code, member_id, member_no, member_cardno, member_checksum, "
         "member_idcardsn, entitiy_card) VALUES ('X', ?, ?, ?, '8888', ?, 1)",
         {cardNo, cardNo, cardNo, serial});
    auto c = centre(false);
    storage::TdmMySQLQY &dm = *c->dm;
    const std::string lowerPrefix = "cc" + serial;
    // The prefix counts in either case, and characters after the eight of the serial are ignored.
    // With serial 000004D2, both CC000004D20001 and cc000004D2 lead to the same row.
    for (const std::string &text : {"CC" + serial + "0001", lowerPrefix}) {
        SCOPED_TRACE(text);
        c->tables->IdCardFlag = false;
        bool flag = false;
        EXPECT_EQ(dm.MapIdCardToCardNo(text, flag), cardNo);
        EXPECT_TRUE(flag);
        EXPECT_TRUE(c->tables->IdCardFlag);
        // The first call left the flag true, so it is cleared to show that the Q form sets it by
        // itself.
        flag = false;
        EXPECT_EQ(dm.MapIdCardToCardNoQ(dm.conConnHttp, text, flag), cardNo);
        EXPECT_TRUE(flag);
    }
    EXPECT_EQ(sim->requestCount(), 0u);
}

// Without a mapping the two forms differ: for CC000004D20001 the plain form returns the serial
// 000004D2, while the Q form returns the whole text. The cloud knows the serial here, so a request
// count of zero shows that registration was held back by the setting.
TEST_F(CardNumberMapTest, UnmappedIdentityCardWithoutRegistration)
{
    cloudKnowsSerial();
    auto c = centre(false);
    storage::TdmMySQLQY &dm = *c->dm;
    const std::string text = "CC" + serial + "0001";
    EXPECT_EQ(dm.MapIdCardToCardNo(text), serial);
    EXPECT_EQ(dm.MapIdCardToCardNoQ(dm.conConnHttp, text), text);
    EXPECT_TRUE(c->tables->IdCardFlag);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(mappingRows(), 0);

    // The setting names another shop code: still off.
    auto other = openCentre(org, 1, "PC-A", "[OpenApi]\nIdCardRegShopCode=XX000000\n");
    // The lookup is wired here as well, so the missing request can be put down to the shop code
    // that does not match.
    other->dm->setCardSnLookup(
        [this](const std::string &sn, int32_t orgId) { return openApi->CardSnToCardNo(sn, orgId); });
    EXPECT_EQ(other->dm->MapIdCardToCardNo(text), serial);
    EXPECT_EQ(sim->requestCount(), 0u);
}

// Follows a registration from end to end: the miss in com2_card_sn, one signed request, the stored
// row, and later calls answered from that row.
TEST_F(CardNumberMapTest, RegistrationStoresTheCloudsCardNumberAndReturnsIt)
{
    cloudKnowsSerial();
    auto c = centre(true);
    storage::TdmMySQLQY &dm = *c->dm;
    bool flag = false;
    EXPECT_EQ(dm.MapIdCardToCardNo("CC" + serial, flag), cardNo);
    EXPECT_TRUE(flag);
    // An assertion rather than an expectation, because the lines below dereference the last
    // request.
    ASSERT_EQ(sim->requestCount(), 1u);
    const auto request = sim->lastRequest();
    EXPECT_EQ(request->path, "/open/get-card-sn");
    EXPECT_TRUE(request->signatureOk);
    // The text is compared as a whole, so field order matters, and org_id must be a number without
    // quotes.
    EXPECT_EQ(request->innerText, R"({"member_idcardsn":")" + serial + R"(","org_id":)" + std::to_string(org) + "}");

    const storage::DbResult rows = query("SELECT org_code, member_id, member_no, member_cardno, member_checksum, "
                                         "entitiy_card FROM com2_card_sn WHERE member_idcardsn = ?",
                                         {serial});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["org_code"].toText(), "SC" + std::to_string(org));
    // The card number fills all three member columns. The cloud's own member number, M plus the
    // card number, is not stored, and the checksum is 8888 rather than the cloud's 7F.
    EXPECT_EQ(rows[0]["member_id"].toText(), cardNo);
    EXPECT_EQ(rows[0]["member_no"].toText(), cardNo);
    EXPECT_EQ(rows[0]["member_cardno"].toText(), cardNo);
    EXPECT_EQ(rows[0]["member_checksum"].toText(), "8888");
    EXPECT_EQ(rows[0]["entitiy_card"].toInt(), 1);

    // The second call finds the row and asks the cloud no more.
    EXPECT_EQ(dm.MapIdCardToCardNo("CC" + serial + "0001"), cardNo);
    EXPECT_EQ(sim->requestCount(), 1u);
    EXPECT_EQ(dm.MapIdCardToCardNoQ(dm.conConnHttp, "CC" + serial), cardNo);
}

// A serial unknown to the cloud costs one request, stores no row and falls back to the serial.
// With the lookup removed the answer is the same, but the request count stays at 1.
TEST_F(CardNumberMapTest, CloudWithoutACardNumberRegistersNothing)
{
    auto c = centre(true);
    EXPECT_EQ(c->dm->MapIdCardToCardNo("CC" + serial), serial);
    EXPECT_EQ(sim->requestCount(), 1u);
    EXPECT_EQ(mappingRows(), 0);

    // No open API wired: registration cannot run.
    c->dm->setCardSnLookup(nullptr);
    EXPECT_EQ(c->dm->MapIdCardToCardNo("CC" + serial), serial);
    EXPECT_EQ(sim->requestCount(), 1u);
}

// Everything registration needs is present except ConnCtrl. The mapping must stop at the failed
// database step, so the cloud gets no request, and the identity-card flag is still set because it
// depends on the text alone.
TEST_F(CardNumberMapTest, LostControlConnectionGivesTheSerialWithoutRegistering)
{
    cloudKnowsSerial();
    auto c = centre(true);
    c->dm->DisconnectDatabase(c->dm->ConnCtrl);
    // Capture starts after the disconnect, so the single expected line comes from the mapping call
    // itself.
    storagetest::LogCapture log;
    bool flag = false;
    EXPECT_EQ(c->dm->MapIdCardToCardNo("CC" + serial, flag), serial);
    EXPECT_TRUE(flag);
    EXPECT_EQ(log.startingWith("MapIdCardToCardNo ").size(), 1u);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(mappingRows(), 0);
}

// Members are looked up in the print database through UniConnCloud. An unknown card number and a
// closed connection both give 0, and a log line marks the second case.
TEST_F(CardNumberMapTest, MemberIdByCardNumberOnTheCloudConnection)
{
    // The fixture's helpers work on the main database, so the member row needs a connection of its
    // own with the print database's user.
    storage::DbConnection print("print-admin");
    storage::DbConnectParams params;
    params.host = m_env.host;
    params.port = m_env.port;
    params.user = m_env.printUser;
    params.password = m_env.printPassword;
    params.database = m_env.printName;
    print.setParams(params);
    print.open();
    const int memberId = org / 1000;
    storage::DbQuery q(print);
    // Clears a member left by a run that ended before the last line of this test, since TearDown
    // removes card mappings but no members.
    q.exec("DELETE FROM com_member WHERE member_id = ?", {memberId});
    q.exec("INSERT INTO com_member (member_id, org_id, card_no) VALUES (?, ?, ?)", {memberId, org, cardNo});

    auto c = centre(false);
    ASSERT_TRUE(c->dm->UniConnCloud.isOpen());
    EXPECT_EQ(c->dm->GetMemberIdByCardNo(cardNo), memberId);
    EXPECT_EQ(c->dm->GetMemberIdByCardNo(cardNo + "9"), 0);
    c->dm->DisconnectDatabase(c->dm->UniConnCloud);
    storagetest::LogCapture log;
    EXPECT_EQ(c->dm->GetMemberIdByCardNo(cardNo), 0);
    EXPECT_EQ(log.startingWith("GetMemberIdByCardNo ").size(), 1u);
    q.exec("DELETE FROM com_member WHERE member_id = ?", {memberId});
}

} // namespace
