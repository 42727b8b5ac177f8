// The stand-in's "check_password" and "dev_status" answers.
#include "cloudsim/sim_members.h"

#include <string>

namespace cloudsim {

namespace {

// A number is returned as its JSON text, so a numeric card_no of 1001 matches "1001". A null
// member gives the text "null", not an empty one.
std::string textOf(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Returns the first member with this card number, as a pointer into the fixture, or null when the
// array is missing or holds no match.
const nlohmann::json *rawMember(const Fixture &fixture, const std::string &cardNo)
{
    const auto members = fixture.raw.find("members");
    if (members == fixture.raw.end() || !members->is_array())
        return nullptr;
    for (const auto &member : *members)
        if (member.is_object() && textOf(member, "card_no") == cardNo)
            return &member;
    return nullptr;
}

} // namespace

SimReply checkPassword(const DevCtrlContext &ctx)
{
    const nlohmann::json *member = rawMember(ctx.fixture, textOf(ctx.inner, "v_card_num"));
    if (!member)
        return SimReply{CloudSim::S_NOT_FOUND, "card not found", nlohmann::json::object()};
    // A wrong password is still a successful request: s stays 0 and check_status carries the
    // verdict.
    const bool match = textOf(*member, "pay_password_md5") == textOf(ctx.inner, "v_password");
    return SimReply{0, match ? "" : "password wrong", {{"check_status", match ? 1 : 0}}};
}

SimReply devCtrlApi(const DevCtrlContext &ctx)
{
    // The object test must come first, because the value() calls further down throw on anything
    // but an object.
    if (!ctx.inner.is_object() || textOf(ctx.inner, "v_trans_sort") != "dev_status")
        return SimReply{CloudSim::S_NOT_FOUND, "unknown v_trans_sort", nlohmann::json::object()};
    // The first report creates the member as null; it is made an array here so that reports can be
    // appended.
    nlohmann::json &reports = ctx.fixture.raw["dev_status_reports"];
    if (!reports.is_array())
        reports = nlohmann::json::array();
    // The two IDs keep the JSON type they were sent with and become null when missing, while
    // reader_list is stored as text.
    reports.push_back({{"org_id", ctx.inner.value("v_org_id", nlohmann::json())},
                       {"dev_id", ctx.inner.value("v_dev_id", nlohmann::json())},
                       {"reader_list", textOf(ctx.inner, "reader_list")}});
    return SimReply{0, "", nlohmann::json::object()};
}

void registerMemberHandlers(CloudSim &sim)
{
    sim.onTransSort("check_password", checkPassword);
    sim.onCommand("DevCtrlAPI", devCtrlApi);
}

} // namespace cloudsim
