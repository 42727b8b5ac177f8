// BrokerAccess: who may publish and subscribe on the device channel's topics.
#include <gtest/gtest.h>

#include "messaging/broker_access.h"

using namespace messaging;

namespace {

// Enforcement is switched on here, so a test that wants open access has to turn it off in its own
// copy.
BrokerAccess shopAccess()
{
    BrokerAccess access;
    access.enforce = true;
    access.centreClientId = "SVR_0012AB34";
    access.posClientIds = {"POS-1", "POS-2"};
    return access;
}

const BrokerClientIdentity CENTRE{"SVR_0012AB34", true};
// This has the centre's id but not the loopback flag, which must leave it with no more rights than
// a device.
const BrokerClientIdentity CENTRE_ID_FROM_LAN{"SVR_0012AB34", false};
const BrokerClientIdentity POS{"POS-2", false};
const BrokerClientIdentity DEVICE{"dev-12345678", false};

} // namespace

TEST(BrokerAccess, RolesFollowClientIdAndLoopback)
{
    const BrokerAccess access = shopAccess();
    EXPECT_EQ(roleOf(access, CENTRE), BrokerRole::Centre);
    EXPECT_EQ(roleOf(access, CENTRE_ID_FROM_LAN), BrokerRole::Device);
    EXPECT_EQ(roleOf(access, POS), BrokerRole::Pos);
    EXPECT_EQ(roleOf(access, DEVICE), BrokerRole::Device);
    BrokerAccess noCentre = access;
    // With no centre configured, a local client with an empty id would equal the empty setting. It
    // must still count as a device.
    noCentre.centreClientId.clear();
    EXPECT_EQ(roleOf(noCentre, BrokerClientIdentity{"", true}), BrokerRole::Device);
}

TEST(BrokerAccess, PublishRules)
{
    struct Case
    {
        const BrokerClientIdentity *client;
        const char *topic;
        bool allowed;
    };
    // Levels are compared whole: a device may publish under SVR/SELL but not SVR/SELLRES, although
    // one name begins with the other. SELLRES, MEMBER, POSORDER and CTRLSET under SVR are for POS
    // clients. A device may not publish even to its own DVES topic, which it only reads. Topics
    // outside the channel, such as GROUP/other, stay open to it.
    const Case cases[] = {
        {&CENTRE, "DVES/12345678", true},       {&CENTRE, "POS/CTRLSET/P1", true},
        {&CENTRE, "GROUP/DVES", true},          {&DEVICE, "SVR/DATA2/12345678", true},
        {&DEVICE, "SVR/SETUP", true},           {&DEVICE, "SVR/UXA/x", true},
        {&DEVICE, "SVR/SELL/12345678", true},   {&DEVICE, "SVR/SELLRES/12345678", false},
        {&DEVICE, "SVR/MEMBER/P1", false},      {&DEVICE, "SVR/POSORDER/P1", false},
        {&DEVICE, "SVR/CTRLSET/P1", false},     {&DEVICE, "DVES/87654321", false},
        {&DEVICE, "DVES/12345678", false},      {&DEVICE, "POS/SELLRES/12345678", false},
        {&DEVICE, "GROUP/DVES", false},         {&DEVICE, "GROUP/other", true},
        {&DEVICE, "csi/pnl/set/state/1", true}, {&CENTRE_ID_FROM_LAN, "DVES/12345678", false},
        {&POS, "SVR/SELLRES/12345678", true},   {&POS, "SVR/MEMBER/P1", true},
        {&POS, "SVR/CTRLSET/P1", true},         {&POS, "SVR/POSORDER/P1", true},
        {&POS, "DVES/12345678", false},         {&POS, "POS/CTRLSET/P1", false},
    };
    const BrokerAccess access = shopAccess();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client->clientId + " " + c.topic);
        EXPECT_EQ(mayPublish(access, *c.client, c.topic), c.allowed);
    }
}

TEST(BrokerAccess, SubscribeRules)
{
    struct Case
    {
        const BrokerClientIdentity *client;
        const char *filter;
        bool allowed;
    };
    // The device dev-12345678 may read DVES/12345678 and GROUP/DVES, but no other device's topic.
    // A wildcard is refused when it could reach channel topics: "+/12345678" also matches
    // DVES/12345678, yet "+" in front covers the other first levels too. "csi/pnl/#" is fine
    // because its first level is fixed and outside the channel.
    const Case cases[] = {
        {&CENTRE, "SVR/#", true},          {&CENTRE, "#", true},           {&DEVICE, "DVES/12345678", true},
        {&DEVICE, "dves/12345678", true}, // levels are case-sensitive: outside the channel
        {&DEVICE, "DVES/87654321", false}, {&DEVICE, "DVES/+", false},     {&DEVICE, "DVES/#", false},
        {&DEVICE, "GROUP/DVES", true},     {&DEVICE, "SVR/#", false},      {&DEVICE, "SVR/SETUP", false},
        {&DEVICE, "POS/#", false},         {&DEVICE, "#", false},          {&DEVICE, "+/12345678", false},
        {&DEVICE, "csi/pnl/#", true},      {&POS, "POS/#", true},          {&POS, "POS/SELLRES/12345678", true},
        {&POS, "DVES/12345678", false},    {&POS, "SVR/SELLRES/#", false},
    };
    const BrokerAccess access = shopAccess();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client->clientId + " " + c.filter);
        EXPECT_EQ(maySubscribe(access, *c.client, c.filter), c.allowed);
    }
}

// Both calls are refused in the tables above, so their success here comes from the enforce flag
// alone.
TEST(BrokerAccess, OffAllowsEverything)
{
    BrokerAccess access = shopAccess();
    access.enforce = false;
    EXPECT_TRUE(mayPublish(access, DEVICE, "DVES/87654321"));
    EXPECT_TRUE(maySubscribe(access, DEVICE, "#"));
}

TEST(BrokerAccess, ClientIdListSplitsAtCommas)
{
    // Blanks around an id are trimmed and empty pieces dropped, so the doubled comma adds no empty
    // id that a client without an id could match.
    EXPECT_EQ(splitClientIdList("POS-1, POS-2 ,,POS-3"), (std::vector<std::string>{"POS-1", "POS-2", "POS-3"}));
    EXPECT_TRUE(splitClientIdList("").empty());
    EXPECT_TRUE(splitClientIdList(" , ").empty());
}
