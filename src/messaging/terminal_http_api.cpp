/*
 * Answers JSON requests from terminals: handle() checks the peer address, the path and the body,
 * finds the device's table slot from its serial, runs one handler and signs the object it returns.
 * The device and shop tables are shared under m_tables.dataLock, and handlers let go of that lock
 * before cloud or database calls. A scanned code passes through ClassifyCode and then goes to
 * payPoll, mobilePay or gatePass. mobilePay leaves the payment's state in the device record, where
 * later payPoll calls read and settle it. A heartbeat must come before shopKeys, because it stores
 * the address that shopKeys compares.
 */
#include "messaging/terminal_http_api.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_calls.h"
#include "core/dev_ctrl_request.h"
#include "core/http_reply_sign.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/member_cache.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "devices/card_qr_check.h"
#include "devices/device_lookup.h"
#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage/device_transactions.h"
#include "storage/dm_mysql_qy.h"
#include "storage/system_params.h"

namespace messaging {

using core::Json;

namespace {

// handle() compares these with the lower-cased request path, so a path written here with a capital
// letter could not match.
constexpr const char *HEART_BEAT = "/face/v1/heart_beat";
constexpr const char *GOODS_LIST = "/face/v1/get_goodslist";
constexpr const char *PAY_STATUS = "/face/v1/check_pay_status";
constexpr const char *CARD_CHECK = "/face/v1/cardticket_check";
constexpr const char *OPEN_DOOR = "/inner/open-door";
constexpr const char *FACE_CONFIRM = "/face/v1/face_confirm";
constexpr const char *FACE_REGISTER = "/face/v1/face_register";
constexpr const char *CARD_INFO = "/face/v1/cardticket_getinfo";
constexpr const char *GOODS_SALE = "/face/v1/goods_sale";
constexpr const char *SHOP_KEYS = "/shopconfig/getkey";
constexpr const char *TICKET_PRINT = "/checkticket/posprint";
// This is a value of the Cardid field, not a path. ClassifyCode compares it exactly, including
// case.
constexpr const char *PAY_POLL_CODE = "check_pay_status";
constexpr const char *CRLF = "\r\n";
constexpr int32_t NOT_FOUND_CODE = 103;

// Thrown for a request the server refuses as a whole (HTTP 400).
struct BadRequest : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// return_code travels in the body and does not touch answer.status, so a waiting payment can
// report 401 here without changing the HTTP status.
Json reply(int returnCode, int resultCode, const std::string &message)
{
    Json r = Json::object();
    core::jsonSet(r, "return_code", returnCode);
    core::jsonSet(r, "result_code", resultCode);
    core::jsonSet(r, "return_msg", message);
    return r;
}

void set(Json &r, const char *name, Json value)
{
    core::jsonSet(r, name, std::move(value));
}

std::string number(double value)
{
    return core::formatJsonFloat(value);
}

// A missing member and a null one both give "", so callers cannot tell them apart. Values that are
// not strings are turned into text, which lets a terminal send a number where text is read.
std::string member(const Json &body, const char *name)
{
    const Json *v = core::jsonGet(body, name);
    return v && !v->is_null() ? core::jsonValueText(*v) : std::string();
}

// The local time (UnixNow counts local wall-clock seconds) in a strftime form.
std::string localTimeText(const char *format)
{
    const time_t t = static_cast<time_t>(core::UnixNow());
    std::tm tm{};
    // gmtime_r splits the seconds without applying a time zone. Since the count is already local,
    // localtime_r would add the zone offset a second time.
    gmtime_r(&t, &tm);
    // The only format in use, "%m-%d %H:%M", needs 11 characters and the terminator. A format that
    // outgrows 32 bytes would leave the buffer contents unspecified.
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// 14 hex byte pairs of the last 28 characters decoded; the raw text when the first pair
// does not decode. Decoding stops at the first pair that is not hexadecimal.
std::string decodePairs(const std::string &hex)
{
    // The whole argument is decoded, so a caller that wants just the tail must cut it first, as
    // ClassifyCode does. "3132G4" gives "12": the pair "G4" ends the loop. A single character left
    // over at the end is ignored.
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = core::hexDigitValue(hex[i]);
        const int lo = core::hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out.empty() ? hex : out;
}

bool isDigits(const std::string &text)
{
    // Empty text does not count as digits, which keeps std::stoi from throwing on it. The unsigned
    // char parameter matters because isdigit is undefined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The 18 digits that 36 hex digits encode, or "" when they are anything else.
std::string payDigitsOf(const std::string &code)
{
    if (code.size() != 36 || !core::isHexText(code))
        return {};
    // Valid hex can still decode to other characters, for example "41" to 'A', so the decoded text
    // is checked again for digits.
    std::string digits = decodePairs(code);
    return digits.size() == 18 && isDigits(digits) ? digits : std::string();
}

// Gives each display line an empty value. It has to run before a handler fills its lines, or it
// would blank them again.
void emptyLines(Json &r)
{
    for (const char *name : {"line1title", "line1text", "line2title", "line2text", "line3title", "line3text",
                             "line21text", "line22text", "line23text", "line24text", "line25text", "line26text"})
        set(r, name, "");
}

void paidLines(Json &r, const std::string &price3)
{
    // The result is written in two layouts, line1/line2 and line21 to line24. The remaining lines
    // stay empty from this call.
    emptyLines(r);
    set(r, "line1title", "支付已完成!");
    set(r, "line2title", "金额:");
    set(r, "line2text", price3);
    set(r, "line21text", "支付已完成!");
    set(r, "line23text", "金额:");
    set(r, "line24text", price3);
}

uint32_t parseSerial(const std::string &text)
{
    const std::string t = core::trimmedText(text);
    // At most eight hex digits fit in 32 bits, so the conversion below cannot overflow: "0001A2B3"
    // gives 107187. The hex test also turns away signs and a "0x" prefix, which std::stoul would
    // accept.
    if (t.empty() || t.size() > 8 || !core::isHexText(t))
        throw BadRequest("device_id is not a hexadecimal serial");
    return static_cast<uint32_t>(std::stoul(t, nullptr, 16));
}

const char *ticketTypeName(const std::string &type)
{
    static const char *const NAMES[] = {"", "次票", "日票", "周票", "月票", "季票", "年票", "团体票"};
    // atoi gives 0 for text that is not a number, which lands outside 1 to 7 and so yields an
    // empty name. "4" gives the monthly ticket.
    const int n = std::atoi(type.c_str());
    return n >= 1 && n <= 7 ? NAMES[n] : "";
}

} // namespace

// ---- allow-list ----------------------------------------------------------------------------

std::vector<Ipv4Net> parseAllowList(const std::string &text)
{
    // A bad entry is logged and skipped, and the rest of the list still counts. If nothing valid
    // remains the list is empty, and addressAllowed then refuses every peer.
    std::vector<Ipv4Net> nets;
    size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma, find() returns npos and min() cuts it to the text's end. start
        // then becomes size + 1, which ends the loop.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string entry = core::trimmedText(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty())
            continue;
        const size_t slash = entry.find('/');
        in_addr addr{};
        int bits = 32;
        if (slash != std::string::npos) {
            const std::string b = entry.substr(slash + 1);
            // Two digits at most keep std::stoi in range. A missing, longer or non-numeric prefix
            // length becomes -1, so the next test leaves the entry out.
            bits = isDigits(b) && b.size() <= 2 ? std::stoi(b) : -1;
        }
        if (bits < 0 || bits > 32 || inet_pton(AF_INET, entry.substr(0, slash).c_str(), &addr) != 1) {
            core::WriteLog(core::LogKind::Main, "TerminalHttp AllowFrom: entry '" + entry + "' left out");
            continue;
        }
        // Shifting a 32-bit value by 32 is undefined, so a prefix of 0 gets its mask separately. A
        // prefix of 24 shifts by 8 and gives 0xFFFFFF00.
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        // Host bits are cleared before storing, in host byte order. addressAllowed masks the peer
        // and compares for equality, so a stored address with host bits left in would never match.
        nets.push_back(Ipv4Net{ntohl(addr.s_addr) & mask, mask});
    }
    return nets;
}

std::vector<Ipv4Net> localSubnets()
{
    std::vector<Ipv4Net> nets;
    ifaddrs *list = nullptr;
    // A failed interface query gives an empty list, the same result as a machine without IPv4
    // interfaces.
    if (getifaddrs(&list) != 0)
        return nets;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // getifaddrs may return entries without an address, and the casts below are valid for
        // AF_INET entries only.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask)
            continue;
        const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr);
        nets.push_back(Ipv4Net{ip & mask, mask});
    }
    // The list belongs to this function. The nets hold copied numbers, so nothing refers to it
    // after this call.
    freeifaddrs(list);
    return nets;
}

bool addressAllowed(const std::vector<Ipv4Net> &nets, const std::string &address)
{
    std::string text = address;
    // A dual-stack socket reports an IPv4 peer as "::ffff:" followed by the dotted address. Other
    // IPv6 text fails inet_pton below and is refused.
    if (text.rfind("::ffff:", 0) == 0)
        text = text.substr(7);
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    const uint32_t ip = ntohl(addr.s_addr);
    return std::any_of(nets.begin(), nets.end(), [ip](const Ipv4Net &n) { return (ip & n.mask) == n.address; });
}

// ---- code rules ----------------------------------------------------------------------------

CodeClass ClassifyCode(const std::string &cardId, const std::function<std::string(const std::string &)> &qrCheck)
{
    CodeClass c;
    std::string code = cardId;
    if (code == PAY_POLL_CODE) {
        c.kind = CodeKind::PayPoll;
        return c;
    }
    // This test has to come before the cut to 28 characters. Otherwise a 36-character payment code
    // would lose its first eight and be judged as a ticket.
    if (const std::string digits = payDigitsOf(code); !digits.empty()) {
        c.kind = CodeKind::MobilePay;
        c.code = digits;
        return c;
    }
    // The last 28 characters decode to at most 14. A code of exactly 28 characters stays in hex
    // form here, and NormaliseGateCode decodes it later.
    if (code.size() > 28)
        code = decodePairs(code.substr(code.size() - 28));
    c.code = code;
    if (code.size() >= 14) {
        if (code[0] == '2') {
            // qrCheck returns the reason for a refusal, or "" to accept. An accepted code falls
            // through to the GatePass branch below. Codes starting with '3' do not go through this
            // check.
            const std::string refusal = qrCheck(code);
            if (!refusal.empty()) {
                c.message = refusal;
                return c;
            }
        }
        if (code[0] == '2' || code[0] == '3') {
            c.kind = CodeKind::GatePass;
            return c;
        }
        c.message = "票号不正确! " + code;
        return c;
    }
    if (code.size() == 10) {
        // Ten-character codes pass only with a capital "CC" in front, because this comparison runs
        // before NormaliseGateCode changes the case.
        if (code.rfind("CC", 0) == 0) {
            c.kind = CodeKind::GatePass;
            return c;
        }
        c.message = "卡号不正确! " + code;
        return c;
    }
    // Reached by codes shorter than 10 characters, including an empty one, and by lengths 11 to
    // 13.
    c.message = "卡号票号不正确! " + code;
    return c;
}

GateCode NormaliseGateCode(const std::string &raw)
{
    // Sorts the raw text into a card code, a ticket code or a member number. Fields that do not
    // apply keep their initial values.
    GateCode g;
    std::string code = core::upperAscii(raw);
    if (code.rfind("CC", 0) == 0) {
        // The four bytes after "CC" are put in reverse order: "CC12345678" becomes "CC78563412".
        // The length test returns "" past the end, where substr would throw on a short code.
        auto at = [&code](size_t from) { return from < code.size() ? code.substr(from, 2) : std::string(); };
        code = "CC" + at(8) + at(6) + at(4) + at(2);
    } else if (code.size() == 28) {
        // A decoded text starting with '5' replaces the code. Any other becomes the ticket code,
        // and the code itself keeps its 28-character form.
        const std::string decoded = decodePairs(code);
        if (!decoded.empty() && decoded[0] == '5')
            code = decoded;
        else
            g.ticketCode = decoded;
    } else {
        const size_t underscore = code.find('_');
        // Text before an underscore is the code; without one, the first ten characters are taken.
        // "12345_7" gives "12345".
        code = underscore != std::string::npos ? code.substr(0, underscore) : code.substr(0, 10);
        if (code.size() < 10) {
            // Short text is read as a member number, so "12345" gives memberId 12345 and an empty
            // code. The nine-digit limit keeps std::stoi within int, and text that is not all
            // digits gives 0.
            g.memberId = isDigits(code) && code.size() <= 9 ? std::stoi(code) : 0;
            code.clear();
        }
    }
    if (g.ticketCode.empty() && !code.empty() && code[0] == '3')
        g.ticketCode = code;
    // Codes starting with 5, 2 or 1 drop their ticket code. A ticket decoded from 28 characters
    // survives when it starts with a digit, because the hex form of a digit starts with '3'.
    if (!code.empty() && (code[0] == '5' || code[0] == '2' || code[0] == '1'))
        g.ticketCode.clear();
    g.code = code;
    return g;
}

std::string PayKindOf(const std::string &payDigits)
{
    // Only the first two digits decide: 13 falls in the WeChat range and 28 in the Alipay range.
    // Short or non-numeric text gives -1 and so the "unknown" text, as do numbers outside both
    // ranges, such as 20.
    const int head = payDigits.size() >= 2 && isDigits(payDigits.substr(0, 2)) ? std::stoi(payDigits.substr(0, 2)) : -1;
    if (head >= 10 && head <= 15)
        return "微信支付";
    if (head >= 25 && head <= 30)
        return "支付宝支付";
    return "末知方式支付";
}

// ---- the API -------------------------------------------------------------------------------

struct TerminalHttpApi::Request
{
    // Already lower-cased by handle(), so it can be compared directly with the path constants.
    std::string path;
    std::string peer;
    Json body;
    // Stays 0, and slot stays -1, for the goods-sale and ticket-print paths, whose device_id is
    // not read.
    uint32_t serial = 0;
    int32_t slot = -1; // the device's slot; -1 when the serial names no device
    std::unique_ptr<storage::DbConnection> db;

    storage::DbConnection &connection(storage::TdmMySQLQY &data)
    {
        // The connection is opened on the first call and reused for the rest of the request, so
        // requests that need no database never open one. It is released with the Request when
        // handle() ends.
        if (!db) {
            db = std::make_unique<storage::DbConnection>("conConnHttp");
            db->setParams(data.conConnHttp.params());
            db->open();
        }
        return *db;
    }
};

TerminalHttpApi::TerminalHttpApi(core::SharedTables &tables, storage::TdmMySQLQY &data, core::ICloudHttp &http,
                                 Options options)
    : m_tables(tables), m_data(data), m_http(http), m_options(std::move(options))
{
}

std::string TerminalHttpApi::sign(const Json &r) const
{
    // The signature covers the finished object, so every field must be set before this call.
    return core::SignHttpReplyObject(r, m_options.replyKey);
}

TerminalHttpAnswer TerminalHttpApi::handle(const std::string &rawPath, const std::string &body, const std::string &peer)
{
    TerminalHttpAnswer answer;
    // The address is tested before the path, so a peer outside the list gets 403 for known and
    // unknown paths alike. Both this return and the 404 below leave without a signed body.
    if (!addressAllowed(m_options.allowFrom, peer)) {
        answer.status = 403;
        return answer;
    }
    const std::string path = core::lowerAscii(rawPath);
    // A new path must be added here and in the dispatch below. One added only here would, once its
    // device is found, reach the last branch and be answered by cardInfo.
    static const std::vector<std::string> KNOWN = {HEART_BEAT, GOODS_LIST,   PAY_STATUS,    CARD_CHECK,
                                                   OPEN_DOOR,  FACE_CONFIRM, FACE_REGISTER, CARD_INFO,
                                                   GOODS_SALE, SHOP_KEYS,    TICKET_PRINT};
    if (std::find(KNOWN.begin(), KNOWN.end(), path) == KNOWN.end()) {
        answer.status = 404;
        return answer;
    }

    // Heartbeats and goods lists share TABLE_READERS slots, and further ones wait in acquire()
    // until a slot is free.
    const bool tableRead = path == HEART_BEAT || path == GOODS_LIST;
    if (tableRead)
        m_tableReaders.acquire();
    // Gives the slot back on every way out, exceptions included. The pointer is null for other
    // paths, because releasing a slot that was never acquired would raise the limit.
    struct TableReadTurn
    {
        std::counting_semaphore<TABLE_READERS> *slots;
        ~TableReadTurn()
        {
            if (slots)
                slots->release();
        }
    } turn{tableRead ? &m_tableReaders : nullptr};

    Request request;
    request.path = path;
    request.peer = peer;
    try {
        std::optional<Json> parsed = core::parseJson(body);
        if (!parsed || !parsed->is_object())
            throw BadRequest("the body is not a JSON object");
        request.body = std::move(*parsed);
        if (path != GOODS_SALE && path != TICKET_PRINT) {
            // The serial is parsed before the lock is taken, so a malformed one is refused without
            // touching the tables.
            request.serial = parseSerial(member(request.body, "device_id"));
            std::lock_guard<core::DataLock> lock(m_tables.dataLock);
            // Only the slot number outlives this lock. Handlers must take dataLock again before
            // they use it to index MachTable.
            request.slot = devices::FindWifiDeviceByID(m_tables, request.serial).slot;
        }

        Json r;
        // Branch order matters: the paths tested before m_busy are answered even when the gate
        // procedure is overloaded, so terminals can still report in and poll payments.
        if (path == HEART_BEAT)
            r = heartbeat(request);
        else if (path == GOODS_LIST)
            r = goodsList(request);
        else if (path == PAY_STATUS)
            r = request.slot < 0 ? reply(400, NOT_FOUND_CODE, "device not found") : payPoll(request, false);
        else if (path == GOODS_SALE)
            r = reply(400, 400, "尚没处理此类别请求!");
        else if (path == SHOP_KEYS) {
            r = shopKeys(request);
            // These flags are only set here; the caller of handle() receives them with the answer.
            answer.secret = true;
            answer.urlEncoded = true;
        } else if (m_busy.load() > BUSY_LIMIT) {
            r = reply(400, 400, "系统繁忙, 请稍后再试! " + std::to_string(m_busy.load()));
        } else if (path == TICKET_PRINT) {
            // Tested before the slot check because this path carries no device_id and its slot is
            // always -1.
            r = ticketPrint(request);
            answer.urlEncoded = true;
        } else if (request.slot < 0) {
            r = reply(400, NOT_FOUND_CODE, "device not found");
        } else if (path == CARD_CHECK || path == OPEN_DOOR) {
            r = cardCheck(request);
        } else if (path == FACE_CONFIRM) {
            // A face match sends user_id instead of Cardid and skips ClassifyCode, so it reaches
            // the gate without the format and QR checks of a scanned card.
            r = gatePass(request, member(request.body, "user_id"), true);
        } else if (path == FACE_REGISTER) {
            r = faceRegister(request);
        } else {
            r = cardInfo(request);
        }
        answer.body = sign(r);
    } catch (const BadRequest &e) {
        // The reason goes to the log, while the terminal gets a fixed text. This handler must stay
        // above the std::exception one, which would otherwise catch BadRequest too and answer 500.
        core::WriteLog(core::LogKind::Main, "HTTP " + path + " from " + peer + " refused: " + e.what());
        answer.status = 400;
        answer.body = sign(reply(400, 400, "bad request"));
        // The flag is set after a handler returns, so it can already be true when sign() is what
        // threw.
        answer.urlEncoded = false;
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, "HTTP " + path + " failed: " + e.what());
        answer.status = 500;
        answer.body = sign(reply(400, 400, "request failed"));
        answer.urlEncoded = false;
    }
    return answer;
}

Json TerminalHttpApi::heartbeat(Request &request)
{
    // An unknown device still gets return_code 200 here, with the failure in result_code and
    // device_status. Most other handlers' callers get 400 for the same case.
    if (request.slot < 0) {
        Json r = reply(200, NOT_FOUND_CODE, "device not found");
        set(r, "device_status", "unfound");
        return r;
    }
    {
        // This lock ends before dataLock is taken, and shopKeys does the same, so the two are
        // never held together and cannot deadlock here.
        std::lock_guard<std::mutex> lock(m_terminalLock);
        // The latest heartbeat replaces the earlier address, so a terminal that changes address
        // must send another heartbeat before shopKeys accepts it.
        m_terminalAddress[request.serial] = request.peer;
    }
    // Only the fields are copied under the shared lock; the reply is built outside it.
    std::string readerName, shopName, customerNo;
    uint32_t sn = 0;
    int32_t devKind = 0;
    double price1 = 0, price2 = 0, price3 = 0;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
        d.Age = 0;
        // A device without a valid shop slot is still answered, with an empty shop name.
        if (d.ShopSlot >= 0 && d.ShopSlot < static_cast<int32_t>(core::SHOP_TABLE_SIZE)) {
            const core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(d.ShopSlot)];
            shopName = shop.ShopName;
            customerNo = shop.CustomerNo;
        }
        readerName = d.ReaderName;
        sn = d.Sn;
        devKind = d.DevKind;
        price1 = d.Price1;
        price2 = d.Price2;
        price3 = d.Price3;
    }
    Json r = reply(200, 101, "success");
    // Eight hex digits and the terminator: serial 0x1A2B3 prints as "0001A2B3".
    char snText[9];
    std::snprintf(snText, sizeof snText, "%08X", sn);
    set(r, "device_status", "online");
    set(r, "device_name", localTimeText("%m-%d %H:%M") + "  " + readerName + " ID=" + snText);
    set(r, "shop_name", shopName);
    // Each price is sent twice, once as a bare number and once behind its label, so it is
    // formatted a single time here.
    const std::string p1 = number(price1), p2 = number(price2), p3 = number(price3);
    set(r, "line21text", "单价(币)");
    set(r, "line22text", p1);
    set(r, "line23text", "VIP价(币)");
    set(r, "line24text", p2);
    set(r, "line25text", "支付(元)");
    set(r, "line26text", p3);
    set(r, "price1", " 单价(币): " + p1);
    set(r, "price2", "VIP价(币): " + p2);
    set(r, "price3", " 支付(元): " + p3);
    set(r, "face_group", "1" + (customerNo.size() > 1 ? customerNo.substr(1, 7) : std::string()));
    set(r, "face_verify", devKind == 3 ? 2 : 1);
    set(r, "face_rate", m_data.SysParams.FaceRecognitionRate);
    set(r, "goods_ver", 1);
    return r;
}

Json TerminalHttpApi::goodsList(Request &request)
{
    if (request.slot < 0)
        return reply(200, 0, "device not found");
    Json r = reply(200, 150, "success");
    // Held until the reply is complete, because the goods arrays are read straight from the device
    // record instead of being copied first.
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
    d.Age = 0;
    const std::string p1 = number(d.Price1), p2 = number(d.Price2), p3 = number(d.Price3);
    set(r, "line21text", "单价(币)");
    set(r, "line22text", p1);
    set(r, "line23text", "VIP价(币)");
    set(r, "line24text", p2);
    set(r, "line25text", "支付(元)");
    set(r, "line26text", p3);
    set(r, "price1", " 单价(币): " + p1);
    set(r, "price2", "VIP价(币): " + p2);
    set(r, "price3", " 支付(元): " + p3);
    set(r, "line1title", "单价(币)");
    set(r, "line1text", p1);
    set(r, "line2title", "VIP价(币)");
    set(r, "line2text", p2);
    set(r, "line3title", "支付(元)");
    set(r, "line3text", p3);
    // The loop reads array positions 0 to 5, so a stored count above 6 or below 0 is brought into
    // range before use.
    const int32_t count = std::clamp(d.GoodsCount, 0, 6);
    set(r, "goods_num", count);
    for (int32_t n = 1; n <= 6; ++n) {
        const size_t i = static_cast<size_t>(n - 1);
        // All six entries are always sent. With a count of 2, entries 3 to 6 carry empty strings.
        const bool has = n <= count;
        const std::string k = std::to_string(n);
        set(r, ("goods_no_" + k).c_str(), has ? std::to_string(d.GoodsId[i]) : std::string());
        set(r, ("goods_name_" + k).c_str(), has ? d.GoodsCode[i] : std::string());
        set(r, ("goods_price_" + k).c_str(), has ? number(d.GoodsMoney[i]) : std::string());
        set(r, ("goods_coin_" + k).c_str(), has ? number(d.GoodsCoin[i]) : std::string());
    }
    return r;
}

Json TerminalHttpApi::payPoll(Request &request, bool withLines)
{
    // Works in two steps: copy what the query needs under the lock, ask the cloud without it, then
    // lock again to settle the payment. Holding the lock across the call would stall every other
    // user of the tables.
    core::TShopConfig shop;
    int32_t readerId = 0;
    std::string orderCode;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
        d.Age = 0;
        if (d.ShopSlot >= 0 && d.ShopSlot < static_cast<int32_t>(core::SHOP_TABLE_SIZE))
            shop = m_tables.ShopConfigTable[static_cast<size_t>(d.ShopSlot)];
        readerId = d.Id;
        orderCode = d.OrderCode;
    }
    Json inner = Json::object();
    core::jsonSet(inner, "v_trans_sort", "order_status");
    core::jsonSet(inner, "v_record_sort", "gate_in");
    core::jsonSet(inner, "v_radar_id", shop.DevId);
    core::jsonSet(inner, "v_datime", core::UnixNow());
    core::jsonSet(inner, "v_reader_id", readerId);
    core::jsonSet(inner, "v_reader_no", member(request.body, "device_id"));
    core::jsonSet(inner, "v_order_id", orderCode);
    bool paidNow = false;
    // A failed query is logged and counts as "not paid yet", so the terminal is then answered from
    // the state in the device record.
    try {
        const auto answer = core::ParseDevCtrlReply(
            core::DevCtrlRequest(m_http, m_options.cloudApiHost, shop, "dev_interface", core::writeCompactJson(inner)));
        if (answer && core::replyStatus(*answer) == 0) {
            const auto d = core::replyData(*answer);
            const Json *payStatus = d ? core::jsonGet(*d, "pay_status") : nullptr;
            // Compared as text, so both the number 1 and the string "1" count as paid.
            paidNow = payStatus && core::jsonValueText(*payStatus) == "1";
        }
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Cloud, std::string("check_pay_status ") + e.what());
    }

    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    // Looked up afresh, since another request may have changed the payment state while the lock
    // was free.
    core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
    // Only a payment still pending can become paid: one reported cancelled stays cancelled.
    if (paidNow && d.PayPending) {
        d.PayPending = 0;
        d.PayStatusKnown = 1;
    }
    const std::string price3 = number(d.Price3);
    // Two flags hold the state: PayPending set means waiting, PayPending clear with PayStatusKnown
    // set means paid, and both clear means cancelled or failed.
    if (!d.PayPending && d.PayStatusKnown) {
        Json r = reply(200, 150, "支付已完成!");
        if (withLines)
            paidLines(r, price3);
        return r;
    }
    // The difference is in days, so the limit is divided by the seconds in a day: 60 seconds would
    // be about 0.00069. Writing 86400.0 avoids an integer division that would give 0.
    if (d.PayPending && core::NowDateTime() - d.PayTime < PAY_WAIT_SECONDS / 86400.0)
        return reply(401, 401, "等待 " + d.PayText + " ... ");
    // The waiting time has run out. Clearing PayPending makes this final: a later "paid" answer
    // for this order no longer changes the record.
    if (d.PayPending) {
        d.PayPending = 0;
        d.PayStatusKnown = 0;
    }
    return reply(400, 400, "支付已经取消!");
}

Json TerminalHttpApi::mobilePay(Request &request, const std::string &digits)
{
    core::OrderQueryRequest query;
    core::TShopConfig shop;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
        // The attempt is recorded before the cloud is asked, because payPoll measures its waiting
        // time from PayTime and shows PayText.
        d.PayKindText = digits;
        d.PayTime = core::NowDateTime();
        d.PayText = PayKindOf(digits);
        d.PayStatus = 0;
        if (d.ShopSlot >= 0 && d.ShopSlot < static_cast<int32_t>(core::SHOP_TABLE_SIZE))
            shop = m_tables.ShopConfigTable[static_cast<size_t>(d.ShopSlot)];
        query.TransSort = "mobile_pay";
        query.RecordSort = "gate_in";
        query.PayCode = digits;
        // No order exists yet, so "0" is sent. The order_id in the reply is stored below as
        // OrderCode, which payPoll uses to ask about this payment.
        query.OrderId = "0";
        query.ReaderNo = d.ReaderNo;
        query.GoodsId = d.DevGoodsId;
        query.ReaderId = d.Id;
        query.GoodsQty = 1;
        query.Slot = request.slot;
        query.GoodsAmt = d.Price3;
    }
    // The pay-status query, its reply applied like QueryOrderPayStatus applies it.
    std::optional<Json> answer;
    try {
        const std::string envelope = core::BuildDataModuleEnvelope(
            shop, std::nullopt, core::writeCompactJson(core::BuildOrderQueryInner(query, shop, core::UnixNow())),
            core::UnixNow());
        answer = core::ParseDevCtrlReply(core::PostDevCtrlEnvelope(m_http, m_options.cloudApiHost, envelope));
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Cloud, std::string("mobile_pay ") + e.what());
    }

    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
    // No usable answer counts as status -1, which ends in the last branch as a failed payment.
    // Status 0 without data ends there too.
    const int64_t s = answer ? core::replyStatus(*answer) : -1;
    const auto data = answer && s == 0 ? core::replyData(*answer) : std::nullopt;
    if (s == 0 && data) {
        d.OrderCode = member(*data, "order_id");
        const std::string payStatus = member(*data, "pay_status");
        if (payStatus == "1") {
            d.PayPending = 0;
            d.PayStatusKnown = 1;
        } else if (payStatus == "0") {
            d.PayPending = 1;
            d.PayStatusKnown = 0;
        } else if (payStatus == "2") {
            d.PayPending = 0;
            d.PayStatusKnown = 0;
        }
    } else if (s == 1) {
        // Status 1 means pending even without order data, so the terminal is told to wait and can
        // poll.
        d.PayPending = 1;
        d.PayStatusKnown = 0;
    } else {
        d.PayPending = 0;
        d.PayStatusKnown = 0;
    }
    const std::string price3 = number(d.Price3);
    if (d.PayPending)
        return reply(401, 401, "等待 " + d.PayText + " ... " + price3);
    if (d.PayStatusKnown) {
        Json r = reply(200, 150, "支付已完成!");
        paidLines(r, price3);
        return r;
    }
    return reply(400, 400, "支付失败!");
}

Json TerminalHttpApi::cardCheck(Request &request)
{
    int32_t shopSlot = 0;
    {
        // Only the shop slot is copied. The lock must be free again before ClassifyCode runs,
        // because the callback takes it itself.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        shopSlot = m_tables.MachTable[static_cast<size_t>(request.slot)].ShopSlot;
    }
    const CodeClass c = ClassifyCode(member(request.body, "Cardid"), [this, shopSlot](const std::string &code) {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const devices::CardQrCheck check = devices::CheckCardQrCode(m_tables.ShopConfigTable, shopSlot, code, 1);
        // An empty string means "accepted" to ClassifyCode, so a failed check without a message
        // must be given the default text or it would pass.
        return check.ok ? std::string() : (check.message.empty() ? devices::QR_CODE_INVALID : check.message);
    });
    switch (c.kind) {
    case CodeKind::PayPoll:
        return payPoll(request, true);
    case CodeKind::MobilePay:
        return mobilePay(request, c.code);
    case CodeKind::GatePass:
        return gatePass(request, c.code, false);
    case CodeKind::Refused:
        // Refused codes carry their reason in c.message, which is sent below.
        break;
    }
    return reply(400, 400, c.message);
}

Json TerminalHttpApi::gatePass(Request &request, const std::string &rawCode, bool face)
{
    GateCode g = NormaliseGateCode(rawCode);
    bool idCardFlag = false;
    // The connection is opened and the card number mapped before dataLock is taken, so no database
    // work happens under it.
    storage::DbConnection &db = request.connection(m_data);
    g.code = m_data.MapIdCardToCardNoQ(db, g.code, idCardFlag);

    storage::GatePassArgs args;
    int32_t faceVer = 1;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TMachRec &d = m_tables.MachTable[static_cast<size_t>(request.slot)];
        d.GateBusy = 1;
        args.ReaderId = d.Id;
        args.DeviceNo = d.DeviceNo;
        args.ReaderNo = d.ReaderNo;
        args.CtrlType = d.CtrlType;
        faceVer = d.DevKind == 3 ? 2 : 1;
    }
    args.MemberId = g.memberId;
    args.CardText = g.code;
    args.IdCardFlag = idCardFlag;
    args.TicketCode = g.ticketCode;
    args.Slot = request.slot;
    // Borrowed from the Request, which outlives this call. The procedure runs on the same
    // connection as the card lookup above.
    args.Db = &db;
    storage::GatePassOut out;
    int32_t result = core::DevCtrlCalls::RESULT_FAILED;
    // Counts the gate calls in progress; handle() turns new work away once this exceeds
    // BUSY_LIMIT. Both ways out must count down, or failed calls would add up until terminals were
    // refused for good.
    ++m_busy;
    try {
        result = m_data.Exec_sp_gate(args, out);
    } catch (...) {
        --m_busy;
        throw;
    }
    --m_busy;

    const std::optional<Json> text = core::parseJson(out.ReplyText);
    // Reply text that is not a JSON object becomes an empty one, so the member() calls below give
    // "" instead of failing.
    const Json info = text && text->is_object() ? *text : Json::object();
    if (result != 0) {
        Json r = reply(400, 2, member(info, "sReturnMsg"));
        emptyLines(r);
        return r;
    }
    // A face match returns 1 or 2 by device kind, the same rule as face_verify in the heartbeat. A
    // card or ticket returns 150.
    Json r = reply(200, face ? faceVer : 150, "success");
    emptyLines(r);
    const bool memberCard = out.BalanceSortText == "0";
    if (memberCard) {
        core::MemberInfo m;
        // NormaliseGateCode fills memberId only when it leaves the code empty, so the member is
        // looked up by one or the other.
        if (g.memberId > 0)
            core::GetMemberInfoByID(m_tables, std::to_string(g.memberId), m);
        else
            core::GetMemberInfo(m_tables, g.code, m);
        // Without a stored card number, one is built from '2' and the characters after the first:
        // "CC78563412" gives "2C78563412".
        const std::string cardText =
            !m.CardNum.empty() ? m.CardNum : "2" + (g.code.size() > 1 ? g.code.substr(1, 9) : std::string());
        const std::string coins = number(out.CoinQty1), bonus = number(out.CoinQty2);
        set(r, "line21text", "级别：" + m.GradeName);
        set(r, "line22text", "姓名：" + m.Name);
        set(r, "line23text", "性别：" + m.Sex);
        set(r, "line24text", "代币：" + coins);
        set(r, "line25text", "赠币：" + bonus);
        set(r, "line26text", cardText);
        set(r, "line1title", "卡号：" + cardText + CRLF);
        set(r, "line1text", "姓名：" + m.Name);
        set(r, "line2title", "代币：");
        set(r, "line2text", coins);
        set(r, "line3title", "赠币：");
        set(r, "line3text", bonus);
        return r;
    }
    const std::string type = member(info, "v_ticket_type");
    const std::string typeName = ticketTypeName(type);
    const std::string name = member(info, "v_ticket_name");
    // Missing, non-numeric and negative counts are all shown as 0.
    const std::string total = std::to_string(std::max(0, std::atoi(member(info, "v_ticket_num").c_str())));
    const std::string remain = std::to_string(std::max(0, std::atoi(member(info, "v_ticket_remain").c_str())));
    const std::string time = member(info, "v_ticket_time");
    set(r, "line21text", "门票：" + typeName);
    set(r, "line22text", "票名：" + name);
    set(r, "line23text", "次数：" + remain + " / " + total);
    set(r, "line24text", "时限：" + time);
    set(r, "line1title", "门票：" + typeName + CRLF);
    set(r, "line1text", "票名：" + name);
    set(r, "line2title", "次数：" + remain + " / " + total + CRLF);
    set(r, "line2text", "时限：" + time);
    // Types 3 to 6 are the weekly to yearly tickets of ticketTypeName. They are limited by time,
    // so their count lines are blanked and the time value is shown as days left.
    const int t = std::atoi(type.c_str());
    if (t >= 3 && t <= 6) {
        set(r, "line2title", "");
        set(r, "line23text", "");
        set(r, "line24text", "剩余天数：" + time);
        set(r, "line2text", "剩余天数：" + time);
    }
    return r;
}

Json TerminalHttpApi::faceRegister(Request &request)
{
    NormaliseGateCode(member(request.body, "Cardid"));
    return reply(200, 200, "success");
}

Json TerminalHttpApi::cardInfo(Request &request)
{
    const std::string code = NormaliseGateCode(member(request.body, "Cardid")).code;
    const std::string raw = member(request.body, "Cardid");
    const bool first = m_alternation.exchange(m_alternation.load() == 0 ? 1 : 0) == 0;
    Json r = first ? reply(200, 200, "success") : reply(150, 150, "fail");
    set(r, "allow_regface", first ? 1 : 0);
    // The same rule as in NormaliseGateCode: 28 characters that decode to something not starting
    // with '5' are a ticket, anything else is a card.
    const bool ticket = raw.size() == 28 && !(decodePairs(raw).rfind('5', 0) == 0);
    (void)code;
    set(r, "ticket_type", ticket ? "票类别" : "卡类别");
    set(r, "ticket_name", ticket ? "票名称" : "卡名称");
    set(r, "validto", "2020-12-31");
    return r;
}

Json TerminalHttpApi::shopKeys(Request &request)
{
    bool registered = false;
    if (request.slot >= 0) {
        std::lock_guard<std::mutex> lock(m_terminalLock);
        const auto it = m_terminalAddress.find(request.serial);
        // The serial's last heartbeat must have come from exactly this peer text. If not, the
        // reply holds nothing but return_code 400.
        registered = it != m_terminalAddress.end() && it->second == request.peer;
    }
    if (!registered) {
        Json r = Json::object();
        set(r, "return_code", 400);
        return r;
    }
    Json r = Json::object();
    set(r, "return_code", 200);
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    // The settings always come from the first shop entry, whichever shop the terminal's own device
    // record points to.
    const core::TShopConfig &s = m_tables.ShopConfigTable[0];
    char crc[8];
    // The mask keeps the low 16 bits, so a negative value still prints as four digits: -1 gives
    // "FFFF". Without it, sign extension would give eight digits, too many for the buffer.
    std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(s.SetupCrc) & 0xFFFFu);
    set(r, "setup_crc", std::string(crc));
    std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(s.CheckCrc) & 0xFFFFu);
    set(r, "check_crc", std::string(crc));
    set(r, "card_read_key", s.CardKeyText);
    set(r, "card_init_key", "FFFFFFFFFFFF");
    set(r, "sign_key", s.ReadKeyText);
    set(r, "customer_id", s.CustomerId);
    set(r, "shop_id", s.ShopUuid);
    set(r, "customer_no", s.CustomerNo);
    set(r, "shop_no", s.ShopNo);
    set(r, "customer_name", s.CompanyName);
    set(r, "shop_name", s.ShopName);
    set(r, "shop_tele", s.CompanyTel);
    set(r, "shop_playticket_url", m_data.SysParams.WebBarcardUrl);
    set(r, "shop_receipt_url", m_data.SysParams.WebReceiptUrl);
    return r;
}

Json TerminalHttpApi::ticketPrint(Request &request)
{
    int32_t orgId = 0;
    {
        // The organisation id is copied out so that the procedure below runs without the table
        // lock.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        orgId = m_tables.ShopConfigTable[0].OrgId;
    }
    storage::DbQuery query(request.connection(m_data));
    const storage::DbCallResult call = query.call(
        "sp_check_ticketcode", {member(request.body, "ticket_code"), member(request.body, "check_way"), orgId});
    Json r = Json::object();
    // No row means the ticket was not accepted, and the reply then holds only the code.
    if (call.rows.empty()) {
        set(r, "return_code", 400);
        return r;
    }
    // Refers into call.rows, so call must stay alive while cell() is used.
    const storage::DbRow &row = call.rows[0];
    auto cell = [&row](const char *name) { return core::trimmedText(row[name].toText()); };
    set(r, "return_code", 200);
    // Read once because it is tested and shown: a ticket without a user name is printed as a
    // retail sale.
    const std::string user = cell("user_name");
    set(r, "Line1Title", "姓名:");
    set(r, "Line1Text", user.empty() ? "零售" : user);
    set(r, "Line2Title", "票型:");
    set(r, "Line2Text", cell("ticket_name"));
    set(r, "Line3Title", "入场:");
    set(r, "Line3Text", cell("valid_from"));
    set(r, "Line4Title", "截止:");
    set(r, "Line4Text", cell("valid_to"));
    return r;
}

} // namespace messaging
