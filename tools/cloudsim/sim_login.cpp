// The stand-in's "dev_info", "dev_login" and "/admin/get-table" answers.
#include "cloudsim/sim_login.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "cloudsim/sim_members.h"

namespace cloudsim {

namespace {

// A missing member and a null one both read as empty text. A number or other value comes back as
// its JSON form, so a fixture may hold 1001 where the request sends "1001" and the two still
// compare equal.
std::string textOf(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Accepts a JSON number or a decimal text; stoll stops at the first other character, so "12ab"
// gives 12. Text that starts with no number or overflows throws and ends as 0, the same as a
// missing member, which is why callers treat an ID of 0 as "none".
int64_t integerOf(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return 0;
    if (it->is_number())
        return it->get<int64_t>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception &) {
        }
    }
    return 0;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

nlohmann::json &rawArray(Fixture &fixture, const char *name)
{
    // The [] operator inserts a null member when the name is missing, and the next step turns it
    // into an array. Even a plain lookup therefore leaves an empty array of that name in the
    // fixture.
    nlohmann::json &array = fixture.raw[name];
    if (!array.is_array())
        array = nlohmann::json::array();
    return array;
}

// The first match wins. The pointer aims into the fixture's own array, so appending to that same
// array can invalidate it.
const nlohmann::json *findIn(Fixture &fixture, const char *array,
                             const std::function<bool(const nlohmann::json &)> &match)
{
    for (const auto &item : rawArray(fixture, array))
        if (item.is_object() && match(item))
            return &item;
    return nullptr;
}

// Returns a copy, and an empty object for a shop without an entry, so callers can test contains()
// without a null check.
nlohmann::json shopExtras(Fixture &fixture, int64_t orgId)
{
    const nlohmann::json *extras =
        findIn(fixture, "login_shops", [orgId](const nlohmann::json &s) { return integerOf(s, "org_id") == orgId; });
    return extras ? *extras : nlohmann::json::object();
}

// The org a host ID is bound to, 0 when none.
int64_t boundOrg(Fixture &fixture, const std::string &hostId)
{
    // Both sides are folded to lower case, so a host bound as "AB12" is found when the device
    // sends "ab12".
    const nlohmann::json *host = findIn(fixture, "login_hosts", [&hostId](const nlohmann::json &h) {
        return lower(textOf(h, "host_id")) == lower(hostId);
    });
    return host ? integerOf(*host, "org_id") : 0;
}

SimReply refuse(int s, const std::string &m)
{
    return SimReply{s, m, nlohmann::json::object()};
}

} // namespace

SimReply deviceInfo(const DevCtrlContext &ctx)
{
    const int64_t orgId = boundOrg(ctx.fixture, textOf(ctx.inner, "v_dev_only_code"));
    // An org of 0 means the host has no binding; the lookup is skipped and the request refused
    // like one for an unknown shop.
    SimShop *shop = orgId ? ctx.fixture.findShopByOrgId(orgId) : nullptr;
    if (!shop)
        return refuse(S_LOGIN_REFUSED, "设备未绑定店铺");
    const nlohmann::json extras = shopExtras(ctx.fixture, orgId);
    nlohmann::json d = {
        {"org_id", shop->orgId}, {"org_code", shop->shopCode}, {"org_cname", shop->name}, {"dev_id", shop->devId}};
    // Only members that the fixture has are copied; the others stay out of the reply instead of
    // appearing as null.
    for (const char *name : {"org_uuid", "org_from", "org_from2", "dev_cname"})
        if (extras.contains(name))
            d[name] = extras[name];
    return SimReply{0, "", d};
}

SimReply deviceLogin(const DevCtrlContext &ctx)
{
    const int64_t orgId = integerOf(ctx.inner, "v_org_id");
    const std::string orgCode = textOf(ctx.inner, "v_org_code");
    SimShop *shop = orgId ? ctx.fixture.findShopByOrgId(orgId) : nullptr;
    // The org code is only a fallback for a v_org_id that is missing, zero or unknown. The loop
    // does not stop at a match, so the last of several shops with the same code is taken.
    if (!shop)
        for (auto &candidate : ctx.fixture.shops)
            if (!orgCode.empty() && candidate.shopCode == orgCode)
                shop = &candidate;
    if (!shop)
        return refuse(S_LOGIN_REFUSED, "店铺不存在");
    const std::string userCode = textOf(ctx.inner, "user_code");
    const std::string password = textOf(ctx.inner, "user_pwd");
    const int64_t shopOrg = shop->orgId;
    // Code and org must match together, so the same user_code can exist in two shops with
    // different passwords.
    const nlohmann::json *user = findIn(ctx.fixture, "login_users", [&](const nlohmann::json &u) {
        return textOf(u, "user_code") == userCode && integerOf(u, "org_id") == shopOrg;
    });
    // An unknown user and a wrong password get the same reply. The request's user_pwd is compared
    // with the stored digest as it stands, including the case of its letters.
    if (!user || textOf(*user, "user_pwd_md5") != password)
        return refuse(S_LOGIN_REFUSED, "用户名或密码错误");
    const std::string hostId = textOf(ctx.inner, "v_dev_only_code");
    const int64_t hostOrg = boundOrg(ctx.fixture, hostId);
    // Checked after the password, so a caller with a wrong one never gets the binding answer. A
    // host already bound to this shop passes and is not added again.
    if (hostOrg != 0 && hostOrg != shopOrg)
        return refuse(S_HOST_BOUND_ELSEWHERE, "设备已绑定其他店铺");
    const int64_t userId = integerOf(*user, "user_id");
    // The first successful login binds the host, and later dev_info requests find the shop through
    // this entry. An empty host ID is not stored, as it would then match each request that sends
    // none.
    if (hostOrg == 0 && !hostId.empty())
        rawArray(ctx.fixture, "login_hosts").push_back({{"host_id", hostId}, {"org_id", shopOrg}});

    const nlohmann::json extras = shopExtras(ctx.fixture, shopOrg);
    nlohmann::json d = {{"user_id", userId}, {"access_token", shop->accessToken}, {"sign_key", shop->signKey}};
    for (const char *name : {"org_uuid", "mq_server", "mq_port", "mq_login", "mq_password"})
        if (extras.contains(name))
            d[name] = extras[name];
    return SimReply{0, "", d};
}

SimReply getTable(const CloudSim::QueryParams &query, Fixture &fixture)
{
    std::string key;
    std::string token;
    std::string uuid;
    int64_t radarId = 0;
    std::vector<std::string> tables;
    // A repeated single-valued name keeps its last value, while each "tables[]" adds one more
    // table to the list.
    for (const auto &[name, value] : query) {
        if (name == "key")
            key = value;
        else if (name == "access_token")
            token = value;
        else if (name == "uuid")
            uuid = value;
        else if (name == "radar_id")
            radarId = std::atoll(value.c_str());
        else if (name == "tables[]")
            tables.push_back(value);
    }
    const std::string wantedKey = fixture.raw.value("table_api_key", std::string(DEFAULT_TABLE_API_KEY));
    if (key != wantedKey)
        return refuse(CloudSim::S_BAD_SIGNATURE, "key is wrong");
    SimShop *shop = fixture.findShopByDevId(radarId);
    // An empty token is refused by itself, so a shop whose fixture entry has no access token
    // cannot be matched by sending none.
    if (!shop || token.empty() || token != shop->accessToken)
        return refuse(CloudSim::S_UNKNOWN_SHOP, "radar_id or access_token is not valid");
    const std::string shopUuid = textOf(shopExtras(fixture, shop->orgId), "org_uuid");
    // The uuid counts only when the shop's extras name an org_uuid; without one, whatever the
    // request sends is accepted.
    if (!shopUuid.empty() && uuid != shopUuid)
        return refuse(CloudSim::S_UNKNOWN_SHOP, "uuid is not valid");
    if (tables.empty())
        return refuse(CloudSim::S_BAD_REQUEST, "no tables[]");
    const nlohmann::json all = fixture.raw.value("cloud_tables", nlohmann::json::object());
    // Tables are grouped under the org ID as decimal text, so shop 1001 reads the member "1001". A
    // shop without a group gets an empty object.
    const nlohmann::json ofShop = all.value(std::to_string(shop->orgId), nlohmann::json::object());
    nlohmann::json d = nlohmann::json::object();
    // Table names the shop does not have are left out, and the reply still has s 0.
    for (const auto &table : tables)
        if (ofShop.contains(table))
            d[table] = ofShop[table];
    return SimReply{0, "", d};
}

void registerLoginHandlers(CloudSim &sim)
{
    // Takes the two login sorts and hands the rest to devCtrlApi, which records "dev_status" and
    // answers 404 to others. An inner part that is not an object gives an empty sort and ends
    // there too.
    sim.onCommand("DevCtrlAPI", [](const DevCtrlContext &ctx) {
        const std::string sort = ctx.inner.is_object() ? textOf(ctx.inner, "v_trans_sort") : std::string();
        if (sort == "dev_info")
            return deviceInfo(ctx);
        if (sort == "dev_login")
            return deviceLogin(ctx);
        return devCtrlApi(ctx);
    });
    // These two requests come before the device has the shop's signing key, which it gets in the
    // dev_login reply, so they are signed with the login key.
    sim.signWithLoginKey("DevCtrlAPI", "dev_info");
    sim.signWithLoginKey("DevCtrlAPI", "dev_login");
    sim.onPath("/admin/get-table", getTable);
}

} // namespace cloudsim
