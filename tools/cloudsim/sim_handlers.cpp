// The stand-in's default answers: bookings, order queries, print orders, "get-card-sn".
#include "cloudsim/sim_handlers.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

#include "cloudsim/cloud_sim.h"
#include "cloudsim/sim_login.h"
#include "cloudsim/sim_members.h"

namespace cloudsim {

namespace {

// A missing name, a value of another type and an object that is no JSON object all read as empty.
// A card number sent as a JSON number therefore counts as not given.
std::string text(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only JSON numbers count: an amount sent as the text "5" reads as 0.
double number(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Sorts that take the amount from the coin balance, and those that add it.
const std::set<std::string> COIN_DEBITS = {"in_coin",  "draw_coin",  "in_card",  "gate_in",
                                           "gate_out", "goods_sale", "exch_coin"};
// Sorts are compared as whole names, so in_coin_push adds coins although in_coin takes them.
const std::set<std::string> COIN_CREDITS = {"save_coin", "out_coin", "in_coin_push", "back_coin"};
const std::set<std::string> TICKET_CREDITS = {"out_ticket", "save_ticket"};

// A passage with a ticket of the fixture's "tickets" (code, name, type, time, uses): each
// passage takes one use; a ticket without uses left is refused with -2 (used).
std::optional<SimReply> ticketBooking(const DevCtrlContext &ctx, const std::string &code, const std::string &sort)
{
    // nullopt means that this is no ticket passage, and booking goes on to look for a member card.
    // The contains test also keeps the raw["tickets"] below from creating a null entry in the
    // fixture.
    if (sort.rfind("gate_", 0) != 0 || !ctx.fixture.raw.contains("tickets"))
        return std::nullopt;
    for (auto &ticket : ctx.fixture.raw["tickets"]) {
        if (ticket.value("code", "") != code)
            continue;
        const int uses = ticket.value("uses", 0);
        // The refusal travels in v_return, while s stays 0 as for an accepted booking.
        if (uses <= 0)
            return SimReply{0, "票已使用", {{"v_return", -2}}};
        // The loop holds a reference into the fixture, so the count lasts across requests. With
        // uses at 2, two passages report 1 and 0 left, and the third gets -2.
        ticket["uses"] = uses - 1;
        // v_balance_sort is 1 here and 0 for a member card. The type is a number in the fixture
        // but goes out as text.
        return SimReply{0,
                        "",
                        {{"v_return", 0},
                         {"v_balance_sort", 1},
                         {"v_coin_qty1", 0},
                         {"v_coin_qty2", 0},
                         {"v_ticket_qty", uses - 1},
                         {"v_ticket_type", std::to_string(ticket.value("type", 0))},
                         {"v_ticket_name", ticket.value("name", "")},
                         {"v_ticket_num", uses - 1},
                         {"v_ticket_time", ticket.value("time", 0)},
                         {"v_ticket_remain", uses - 1}}};
    }
    return std::nullopt;
}

// Settles the request in a fixed order: mobile payment, no card given, ticket, member card. Only
// the last changes a member's balance, and each refusal returns before anything is deducted.
SimReply booking(const DevCtrlContext &ctx, std::atomic<int> &orderSeq)
{
    const nlohmann::json &in = ctx.inner;
    const std::string sort = text(in, "v_trans_sort");
    // Codes count up as MP1, MP2 and so on. The order is not stored in the fixture, so orderOf
    // finds such a code only if the fixture lists it.
    if (sort == "mobile_pay") {
        nlohmann::json d = {{"v_return", 0}, {"order_code", "MP" + std::to_string(++orderSeq)}, {"pay_status", 0}};
        return SimReply{0, "", d};
    }
    std::string card = text(in, "v_card_num");
    if (card.empty())
        card = text(in, "v_ticket_num");
    const double amount = number(in, "v_amount");
    // Must come before findMember, where an empty number would match a fixture member that has no
    // card_no.
    if (card.empty())
        return SimReply{0, "", {{"v_return", 0}, {"v_fee_amt", amount}}};
    // Tickets go first, so at a gate a number that is both a ticket code and a member card uses up
    // the ticket. For other sorts it means the card.
    if (auto ticket = ticketBooking(ctx, card, sort))
        return *ticket;

    SimMember *member = ctx.fixture.findMember(card);
    if (!member)
        return SimReply{0, "卡号不存在", {{"v_return", V_RETURN_NO_CARD}}};
    if (COIN_DEBITS.count(sort)) {
        // A balance equal to the amount is enough: 10 coins pay for 10 and leave 0. The refusal
        // reports the untouched balance.
        if (member->coin < amount)
            return SimReply{0, "余额不足", {{"v_return", V_RETURN_LOW_BALANCE}, {"v_balance", member->coin}}};
        member->coin -= amount;
    } else if (sort == "redeem") {
        // A gift exchange deducts |amount| from electronic tickets or coins.
        double &balance = text(in, "v_record_sort") == "ele_ticket" ? member->ticket : member->coin;
        // The amount may come with either sign: with a balance of 50, both 30 and -30 leave 20.
        // balance is a reference, so the subtraction below reaches the member itself.
        if (balance < std::fabs(amount))
            return SimReply{0, "余额不足", {{"v_return", V_RETURN_LOW_BALANCE}, {"v_balance", balance}}};
        balance -= std::fabs(amount);
    } else if (sort == "back_coin") {
        // back_coin is in COIN_CREDITS too, so this branch has to stay ahead of that one; there an
        // amount of -5 would take 5 coins away instead of adding them.
        member->coin += std::fabs(amount); // coins given back, whatever the sign
    } else if (COIN_CREDITS.count(sort)) {
        member->coin += amount;
    } else if (TICKET_CREDITS.count(sort)) {
        member->ticket += amount;
    }
    // A sort that matched no branch above changes nothing and still gets this success reply.
    // v_balance is the coin balance even after a redeem paid in tickets. Tickets are rounded down
    // for the reply only: 12.7 is sent as 12 and stays 12.7 in the member.
    nlohmann::json d = {{"v_return", 0},
                        {"v_balance", member->coin},
                        {"v_balance_sort", 0},
                        {"v_coin_qty1", member->coin},
                        {"v_coin_qty2", member->bonusCoin},
                        {"v_ticket_qty", static_cast<int64_t>(std::floor(member->ticket))},
                        {"v_pticket_qty", in.value("v_num", 0)},
                        {"v_fee_amt", amount}};
    return SimReply{0, "", d};
}

// Tries v_order_id first, then v_pay_code, both against the fixture's order_id. The result is null
// when neither matches.
SimOrder *orderOf(const DevCtrlContext &ctx)
{
    SimOrder *order = ctx.fixture.findOrder(text(ctx.inner, "v_order_id"));
    return order ? order : ctx.fixture.findOrder(text(ctx.inner, "v_pay_code"));
}

SimReply payStatusQuery(const DevCtrlContext &ctx)
{
    const SimOrder *order = orderOf(ctx);
    if (!order)
        return SimReply{CloudSim::S_NOT_FOUND, "order not found", nlohmann::json::object()};
    // The fixture scripts the outcome: pay_query_s picks the branch and is also the s sent back. A
    // value without its own case, such as 7, goes out as s 7 with "refused".
    switch (order->payQueryS) {
    case 0:
        return SimReply{0, "", {{"order_id", order->orderId}, {"pay_status", order->payStatus}}};
    case 1:
        return SimReply{1, "waiting for payment", nlohmann::json::object()};
    case 2:
        return SimReply{2, "order closed", nlohmann::json::object()};
    default:
        return SimReply{order->payQueryS, "refused", nlohmann::json::object()};
    }
}

// Separate from payStatusQuery, with its own fixture fields, so one order can succeed in one query
// and fail in the other.
SimReply orderQuery(const DevCtrlContext &ctx)
{
    const SimOrder *order = orderOf(ctx);
    if (!order)
        return SimReply{CloudSim::S_NOT_FOUND, "order not found", nlohmann::json::object()};
    switch (order->orderQueryS) {
    case 0:
        return SimReply{0, "", {{"order_id", order->orderId}, {"pay_status", order->orderPayStatus}}};
    case 1:
        return SimReply{1, "ticket used or not valid", nlohmann::json::object()};
    // The one refusal here that carries data: the overtime amount and times come straight from the
    // fixture, and nothing is calculated.
    case 300:
        return SimReply{
            300,
            "overtime to pay",
            {{"ot_amount", order->otAmount}, {"ot_time", order->otTime}, {"st", order->st}, {"et", order->et}}};
    default:
        return SimReply{order->orderQueryS, "refused", nlohmann::json::object()};
    }
}

SimReply printOrder(const DevCtrlContext &ctx)
{
    const SimPrintOrder *order = ctx.fixture.findPrintOrder(text(ctx.inner, "v_order_id"));
    if (!order)
        return SimReply{CloudSim::S_NOT_FOUND, "order not found", nlohmann::json::object()};
    // order_id was already taken out when the fixture was read, so the reply does not repeat it.
    return SimReply{0, "", order->result};
}

SimReply getCardSn(const nlohmann::json &body, Fixture &fixture)
{
    const SimCardSn *card = fixture.findCardSn(text(body, "member_idcardsn"));
    // An unknown serial answers with s 1, not with the S_NOT_FOUND of the order queries.
    if (!card)
        return SimReply{1, "card sn not found", nlohmann::json::object()};
    return SimReply{0,
                    "",
                    {{"member_cardno", card->memberCardno},
                     {"member_no", card->memberNo},
                     {"member_checksum", card->memberChecksum}}};
}

} // namespace

void registerDefaultHandlers(CloudSim &sim)
{
    // The centre's order results (result 3, executed): taken as the cloud takes them; the
    // request, its signature included, is recorded like every other.
    sim.onCommand("DevCtrlHandle", [](const DevCtrlContext &ctx) {
        // Checks only that both fields are present, not their values; any result is accepted and
        // no order in the fixture changes.
        if (!ctx.inner.is_object() || !ctx.inner.contains("v_order_sn") || !ctx.inner.contains("v_result"))
            return SimReply{CloudSim::S_BAD_REQUEST, "v_order_sn and v_result are required", nlohmann::json::object()};
        return SimReply{0, "", {{"v_return", 0}}};
    });
    // The lambda holds the counter through a shared pointer, so it outlives this function and
    // copies of the handler share one sequence. Each call of registerDefaultHandlers starts a new
    // one at MP1.
    auto orderSeq = std::make_shared<std::atomic<int>>(0);
    sim.onTransSort(DEFAULT_BOOKING_KEY, [orderSeq](const DevCtrlContext &ctx) { return booking(ctx, *orderSeq); });
    sim.onTransSort(QUERY_PAY_STATUS_KEY, payStatusQuery);
    sim.onTransSort(QUERY_ORDER_KEY, orderQuery);
    sim.onTransSort("print_order", printOrder);
    sim.onOpenApi("get-card-sn", getCardSn);
    registerMemberHandlers(sim);
    registerLoginHandlers(sim);
}

} // namespace cloudsim
