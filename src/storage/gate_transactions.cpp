// TdmMySQLQY: the gate passage Exec_sp_gate with its play-area and main-device rules, its
// sub-operations CountInArea, QY_CheckGateInOutMulit, SaveInAreaRecord and AddGateCounter,
// and Exec_sp_gate_save. Window thread and terminal server threads, under
// SharedTables::dataLock (taken here; terminal callers hold it from their own mapping on).
//
// Design note: a passage's way through.
// 1. Medium and card: a ticket code makes a "ticket" passage; "CC..." an identity card,
//    mapped to its member card ("card"); "1", "2", "5" a member card; "3" a paper ticket
//    (member id 0); an empty text a "face" passage with card text "0". Any other text goes
//    to the cloud as it is, with no medium.
// 2. Play-area gate (DevKind 4), for every passage while PlayAreaMultiInOut is on, for face
//    passages always: with PlayAreaSingleEntry a card or ticket entry is refused (-5) while
//    the member has an open row at this gate; an entry of a member booked in here today,
//    and a face exit, pass without a booking (0, a row with deduct_type 0).
// 3. A device inside a larger area (MainDeviceId another device) never books: the member
//    passes while inside the main device's area and below its passage limit
//    (MainLimitTimes, 0 meaning 100), else -5.
// 4. Otherwise the cloud books the passage; on success the in-area row (deduct_type 1) and
//    the gate counters follow. Their failures are logged and do not change the answer.
// Rows: "today" is the server's CURDATE(); an exit closes the oldest open row of its card at
// the gate, and for a face (card "0") only the member's own row (the original closed the
// oldest face row of any member).
// Lock: the statements on a caller's own connection (the terminal server's) run with
// dataLock given up, as the cloud post does, so that the window thread never waits on a
// database round trip of another thread; the gate's fields are copied before.
#include "storage/dm_mysql_qy.h"

#include <functional>
#include <optional>

#include "core/log.h"
#include "core/member_cache.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

constexpr const char *GATE_IN = "gate_in";
constexpr const char *GATE_OUT = "gate_out";
constexpr const char *FACE_CARD_TEXT = "0";
constexpr const char *CARD = "card";
constexpr const char *TICKET = "ticket";
constexpr const char *FACE = "face";
constexpr int16_t PLAY_AREA_KIND = 4;
constexpr int32_t REFUSED_LOCALLY = -5;
constexpr int32_t DEFAULT_MAIN_LIMIT = 100;
constexpr double UNCHANGED = -1.0;
constexpr size_t MEMBER_CARD_LENGTH = 10;

constexpr const char *COUNT_OPEN_ROWS =
    "SELECT COUNT(*) FROM devices_busy_inarea WHERE device_id = ? AND org_id = ? AND member_id = ? "
    "AND busydate = CURDATE() AND out_time IS NULL";
constexpr const char *COUNT_BOOKED_ENTRIES =
    "SELECT COUNT(*) FROM devices_busy_inarea WHERE device_id = ? AND org_id = ? AND member_id = ? "
    "AND busydate = CURDATE() AND deduct_type = 1";
constexpr const char *INSERT_ENTRY =
    "INSERT INTO devices_busy_inarea (datime, reader_id, reader_no, device_id, device_no, member_id, card_num, "
    "busydate, org_id, deduct_type) VALUES (NOW(), ?, ?, ?, ?, ?, ?, CURDATE(), ?, ?)";
constexpr const char *CLOSE_CARD_ROW =
    "UPDATE devices_busy_inarea SET out_time = NOW(), updated_at = NOW() WHERE device_id = ? AND org_id = ? "
    "AND card_num = ? AND busydate = CURDATE() AND out_time IS NULL ORDER BY id LIMIT 1";
constexpr const char *CLOSE_FACE_ROW =
    "UPDATE devices_busy_inarea SET out_time = NOW(), updated_at = NOW() WHERE device_id = ? AND org_id = ? "
    "AND card_num = ? AND member_id = ? AND busydate = CURDATE() AND out_time IS NULL ORDER BY id LIMIT 1";
constexpr const char *COUNT_EXIT =
    "UPDATE devices_info SET gate_out = IFNULL(gate_out, 0) + 1 WHERE device_id = ? AND org_id = ?";
constexpr const char *COUNT_ENTRY =
    "UPDATE devices_info SET gate_in = IFNULL(gate_in, 0) + 1, gate_in_ticket = IFNULL(gate_in_ticket, 0) + ?, "
    "gate_in_coin = IFNULL(gate_in_coin, 0) + ? WHERE device_id = ? AND org_id = ?";

// The booking of a passage: the passage's own fields and the caller's member, card and sorts.
core::DevInterfaceRequest gateRequest(const GatePassArgs &args, int32_t memberId, const std::string &cardNo,
                                      const std::string &transSort, const std::string &recordSort, int32_t num)
{
    core::DevInterfaceRequest request;
    request.MemberId = memberId;
    request.CardNo = cardNo;
    request.ReaderId = args.ReaderId;
    request.ReaderNo = args.ReaderNo;
    request.DeviceNo = args.DeviceNo;
    request.Repeat = args.Repeat;
    request.TransSort = transSort;
    request.RecordSort = recordSort;
    request.Num = num;
    request.Amount = args.Amount;
    request.DevTransSn = args.DevTransSn;
    request.CardTransSn = args.CardTransSn;
    request.Slot = args.Slot;
    return request;
}

void logLine(const std::string &text)
{
    core::WriteLog(core::LogKind::Data, text, true, true, "mmRunLog");
}

bool isPassDirection(const std::string &direction)
{
    return direction == GATE_IN || direction == GATE_OUT;
}

std::string directionOf(const std::string &ctrlType)
{
    if (ctrlType == "G")
        return GATE_IN;
    if (ctrlType == "E")
        return GATE_OUT;
    return {};
}

bool isIdCardText(const std::string &text)
{
    return text.size() >= 2 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'C' || text[1] == 'c');
}

int32_t countRows(DbConnection &db, const char *sql, int32_t deviceId, int32_t orgId, int32_t memberId)
{
    DbQuery query(db);
    const DbResult rows = query.open(sql, {deviceId, orgId, memberId});
    return rows.empty() ? 0 : rows[0][0].toInt();
}

// Medium, card text and member id of a passage; an identity card is mapped (idCard).
Passage classifyPassage(const std::string &cardText, const std::string &ticketCode, int32_t memberId,
                        const std::function<std::string(const std::string &)> &mapIdCard)
{
    Passage passage;
    passage.cardText = cardText;
    passage.memberId = memberId;
    const char first = cardText.empty() ? '\0' : cardText[0];
    if (!ticketCode.empty()) {
        passage.medium = TICKET;
        passage.cardText = ticketCode;
    } else if (isIdCardText(cardText)) {
        passage.medium = CARD;
        passage.cardText = mapIdCard(cardText);
        passage.idCard = true;
    } else if (first == '2' || first == '1' || first == '5') {
        passage.medium = CARD;
    } else if (first == '3') {
        passage.medium = TICKET;
        passage.memberId = 0;
    } else if (first == '\0') {
        passage.medium = FACE;
        passage.cardText = FACE_CARD_TEXT;
    }
    return passage;
}

// The outputs of an answer given without a booking.
void answerLocally(GatePassOut &out, int32_t code)
{
    out.CoinQty1 = code == REFUSED_LOCALLY ? 5.0 : 0.0;
    out.CoinQty2 = 0.0;
    out.TicketQty = 0;
    out.LocalAmount = 0.0;
    out.LocalText.clear();
    out.LocalCount = 0;
    out.BalanceSortText = "0";
    out.ReplyText.clear();
}

} // namespace

int32_t TdmMySQLQY::CountInArea(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t memberId,
                                const std::string &direction)
{
    if (memberId <= 0 || !isPassDirection(direction))
        return 0;
    try {
        return countRows(db, COUNT_OPEN_ROWS, deviceId, orgId, memberId);
    } catch (const std::exception &e) {
        logLine(std::string("CountInArea ") + e.what());
        return 0;
    }
}

bool TdmMySQLQY::QY_CheckGateInOutMulit(DbConnection &db, bool face, int32_t orgId, int32_t deviceId, int32_t memberId,
                                        const std::string &direction)
{
    if (memberId <= 0 || !isPassDirection(direction))
        return false;
    if (direction == GATE_OUT)
        return face;
    try {
        return countRows(db, COUNT_BOOKED_ENTRIES, deviceId, orgId, memberId) > 0;
    } catch (const std::exception &e) {
        logLine(std::string("QY_CheckGateInOutMulit ") + e.what());
        return false;
    }
}

bool TdmMySQLQY::SaveInAreaRecord(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t readerId, int32_t memberId,
                                  int32_t deductType, const std::string &readerNo, const std::string &deviceNo,
                                  const std::string &direction, std::string cardText)
{
    if (memberId <= 0)
        memberId = GetMemberIdByCardNo(cardText);
    if (!cardText.empty() && cardText[0] == '5')
        cardText = "2" + cardText.substr(1, MEMBER_CARD_LENGTH - 1);
    const bool memberCard = !cardText.empty() && (cardText[0] == '2' || cardText[0] == '1');
    if (!memberCard && memberId <= 0)
        return false;
    try {
        DbQuery query(db);
        if (direction == GATE_IN)
            query.exec(INSERT_ENTRY, {readerId, readerNo, deviceId, deviceNo, memberId, cardText, orgId, deductType});
        else if (direction == GATE_OUT && cardText == FACE_CARD_TEXT)
            query.exec(CLOSE_FACE_ROW, {deviceId, orgId, cardText, memberId});
        else if (direction == GATE_OUT)
            query.exec(CLOSE_CARD_ROW, {deviceId, orgId, cardText});
    } catch (const std::exception &e) {
        logLine(std::string("SaveInAreaRecord ") + e.what());
    }
    return true;
}

bool TdmMySQLQY::AddGateCounter(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t balanceKind,
                                const std::string &ctrlType)
{
    try {
        DbQuery query(db);
        if (ctrlType == "E") {
            query.exec(COUNT_EXIT, {deviceId, orgId});
        } else if (ctrlType == "G") {
            // The original raised gate_in_ticket by the balance kind itself (2 for kind 2).
            const int32_t ticket = balanceKind != 0 ? 1 : 0;
            query.exec(COUNT_ENTRY, {ticket, 1 - ticket, deviceId, orgId});
        }
    } catch (const std::exception &e) {
        logLine(std::string("AddGateCounter ") + e.what());
    }
    return true;
}

TdmMySQLQY::GateRuleInputs TdmMySQLQY::gateRuleInputs(const core::TMachRec &gate, const Passage &passage) const
{
    GateRuleInputs inputs;
    inputs.face = passage.medium == FACE;
    inputs.playAreaRule = (SysParams.PlayAreaMultiInOut || inputs.face) && gate.DevKind == PLAY_AREA_KIND;
    inputs.singleEntry = SysParams.PlayAreaSingleEntry != 0;
    inputs.deviceId = gate.DeviceId;
    if (gate.MainDeviceId != 0 && gate.MainDeviceId != gate.DeviceId)
        inputs.mainDeviceId = gate.MainDeviceId;
    inputs.mainLimit = gate.MainLimitTimes != 0 ? gate.MainLimitTimes : DEFAULT_MAIN_LIMIT;
    return inputs;
}

TdmMySQLQY::GateRule TdmMySQLQY::gateRule(DbConnection &db, const GateRuleInputs &inputs, int32_t orgId,
                                          const std::string &direction, const Passage &passage)
{
    GateRule rule = GateRule::Book;
    if (inputs.playAreaRule) {
        if (inputs.singleEntry && !inputs.face && direction == GATE_IN &&
            CountInArea(db, orgId, inputs.deviceId, passage.memberId, direction) > 0)
            return GateRule::Refuse;
        if (QY_CheckGateInOutMulit(db, inputs.face, orgId, inputs.deviceId, passage.memberId, direction))
            rule = GateRule::PassFree;
    }
    if (inputs.mainDeviceId != 0) {
        const int32_t atMain = CountInArea(db, orgId, inputs.mainDeviceId, passage.memberId, direction);
        const int32_t atOwn = CountInArea(db, orgId, inputs.deviceId, passage.memberId, direction);
        if (atMain <= 0 || atOwn >= atMain + inputs.mainLimit - 1)
            return GateRule::Refuse;
        rule = GateRule::PassFree;
    }
    return rule;
}

int32_t TdmMySQLQY::Exec_sp_gate(GatePassArgs args, GatePassOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    const core::TMachRec *gate = loadedDevice(args.Slot, "Exec_sp_gate");
    if (!gate)
        return core::DevCtrlCalls::RESULT_FAILED;
    DbConnection &db = args.Db ? *args.Db : ConnMain;
    const int32_t orgId = m_tables.ShopConfigTable[static_cast<size_t>(gate->ShopSlot)].OrgId;
    const std::string direction = directionOf(args.CtrlType);
    const bool playArea = gate->DevKind == PLAY_AREA_KIND;

    // The private connection's statements need no table: they wait outside the lock.
    const auto withoutLockIfPrivate = [this, &args](const std::function<void()> &statements) {
        std::optional<core::DataUnlocked> unlocked;
        if (args.Db != nullptr)
            unlocked.emplace(m_tables.dataLock);
        statements();
    };

    Passage passage;
    GateRule rule = GateRule::Book;
    GateRuleInputs inputs;
    // The original let the look-ups' errors reach the caller.
    try {
        // The identity-card map and the member look-up run on shared connections: under the lock.
        passage = classifyPassage(args.CardText, args.TicketCode, args.MemberId,
                                  [this](const std::string &text) { return MapIdCardToCardNo(text); });
        inputs = gateRuleInputs(*gate, passage);
        if (inputs.needsMember() && passage.memberId <= 0)
            passage.memberId = GetMemberIdByCardNo(passage.cardText);
        withoutLockIfPrivate([&] { rule = gateRule(db, inputs, orgId, direction, passage); });
    } catch (const std::exception &e) {
        logLine(std::string("Exec_sp_gate ") + e.what() + ", nothing booked");
        return core::DevCtrlCalls::RESULT_FAILED;
    }
    if (passage.idCard)
        args.CardText = passage.cardText;
    const bool face = passage.medium == FACE;
    const std::string &cardText = passage.cardText;
    const int32_t memberId = passage.memberId;
    if (rule == GateRule::Refuse) {
        answerLocally(out, REFUSED_LOCALLY);
        return REFUSED_LOCALLY;
    }
    const int32_t gateDeviceId = inputs.deviceId;
    const int32_t mainDeviceId = gate->MainDeviceId;
    if (rule == GateRule::PassFree) {
        withoutLockIfPrivate([&] {
            SaveInAreaRecord(db, orgId, gateDeviceId, args.ReaderId, memberId, 0, args.ReaderNo, args.DeviceNo,
                             direction, cardText);
        });
        answerLocally(out, 0);
        return 0;
    }

    core::DevInterfaceRequest request =
        gateRequest(args, memberId, cardText, direction, passage.medium, args.ReaderNo.rfind("669", 0) == 0 ? 0 : 1);
    request.IdCardFlag = passage.idCard || args.IdCardFlag;
    core::DevInterfaceResult result;
    result.BalanceSort = args.BalanceSort;
    const BookingOutcome outcome = book("Exec_sp_gate", request, result);
    if (!outcome.answered)
        return outcome.result;

    out.CoinQty1 = result.CoinQty1;
    out.CoinQty2 = result.CoinQty2;
    if (result.BalanceSort == 1)
        out.TicketQty = result.TicketQty;
    out.BalanceSortText = std::to_string(result.BalanceSort);
    out.ReplyText = result.ReplyText;
    if (outcome.result < 0)
        return outcome.result;

    // A face passage has no card to cache balances under.
    if (result.BalanceSort == 0 && !args.CardText.empty()) {
        const double coin = result.CoinQty2 > 0 ? result.CoinQty1 - result.CoinQty2 : result.CoinQty1;
        updateMemberBalance("Exec_sp_gate", args.CardText, coin, result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    }
    const bool inAreaRow = (SysParams.PlayAreaMultiInOut || mainDeviceId != 0 || face) && playArea;
    const bool counted = mainDeviceId == 0 || mainDeviceId == gateDeviceId;
    withoutLockIfPrivate([&] {
        if (inAreaRow)
            SaveInAreaRecord(db, orgId, gateDeviceId, args.ReaderId, memberId, 1, args.ReaderNo, args.DeviceNo,
                             direction, cardText);
        if (counted)
            AddGateCounter(db, orgId, gateDeviceId, result.BalanceSort, args.CtrlType);
    });
    return outcome.result;
}

int32_t TdmMySQLQY::Exec_sp_gate_save(const GatePassArgs &args, GatePassOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "Exec_sp_gate_save"))
        return core::DevCtrlCalls::RESULT_FAILED;
    std::string transSort;
    if (args.CtrlType == "G")
        transSort = "gate_in_save";
    else if (args.CtrlType == "E")
        transSort = "gate_out_save";

    core::DevInterfaceRequest request = gateRequest(args, args.MemberId, args.CardText, transSort,
                                                    args.TicketCode.empty() ? "ele_coin" : "play_ticket", 1);
    request.IdCardFlag = args.IdCardFlag;
    core::DevInterfaceResult result;
    result.BalanceSort = args.BalanceSort;
    const BookingOutcome outcome = book("Exec_sp_gate_save", request, result);
    if (!outcome.answered)
        return outcome.result;
    out.CoinQty1 = result.CoinQty1;
    if (result.BalanceSort == 1)
        out.TicketQty = result.TicketQty;
    out.BalanceSortText = std::to_string(result.BalanceSort);
    out.ReplyText = result.ReplyText;
    return outcome.result;
}

} // namespace storage
