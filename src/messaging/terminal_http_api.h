// TerminalHttpApi: the JSON operations of the terminal HTTP server (heartbeat, goods list,
// payment poll, card and ticket check, open door, face confirm and register, card info,
// goods sale, shop keys, ticket print check), each answered with a signed TerminalHttpReply.
// Threads: the server's connection threads, many at once. The device, shop and member
// tables are read and written only under SharedTables::dataLock, which is held around
// the table steps alone: inputs are copied under it, the cloud is asked outside it and the
// results are applied under it again. The busy counter is atomic.
#pragma once

// Decisions beyond the wire rules:
// - Callers: only addresses of the allow-list (installation setting TerminalHttp/AllowFrom,
//   CIDR entries separated by ","; empty: the subnets of this computer's own IPv4
//   adapters, loopback included) are served; others get HTTP 403 and nothing is read.
//   "/shopconfig/getkey" answers only a registered terminal: its "device_id" names a device
//   of the table and the request comes from the address that device's heartbeats last came
//   from. Its reply holds the card keys: it is never logged.
// - A "device_id" that names no device: "device not found" (400 / 103, the heartbeat
//   200 / 103 and the goods list 200 / 0), and nothing of the device table is touched.
// - The QR check of "2..." codes uses the shop slot of the requesting device.
// - A payment reported to the terminal as cancelled is cleared (not pending, not paid),
//   so a later poll cannot flip it to paid.
// - A body that is not a JSON object, a "device_id" that is not hexadecimal, and a
//   failure inside a request: HTTP 400 with a signed 400 / 400 reply; nothing is written.
// - A database connection is opened only by the paths that use one (face, check, open
//   door, ticket print), never for an unknown path (HTTP 404, empty body).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "core/json_object_map.h"
#include "core/startup_params.h"

namespace core {
class ICloudHttp;
struct SharedTables;
} // namespace core

namespace storage {
class TdmMySQLQY;
}

namespace messaging {

namespace installkey {
inline constexpr core::InstallKey TERMINAL_HTTP_ADDRESS{"TerminalHttp", "Address", ""}; // empty: the local IP
inline constexpr core::InstallKey TERMINAL_HTTP_PORT{"TerminalHttp", "Port", "6220"};
inline constexpr core::InstallKey TERMINAL_HTTP_ALLOW{"TerminalHttp", "AllowFrom", ""}; // empty: own subnets
// The key of the reply signatures: 32 letters and digits; a secret.
inline constexpr core::InstallKey TERMINAL_REPLY_KEY{"TerminalHttp", "ReplyKey", "Hzn6220TerminalReplyKey2026Sgn01"};
} // namespace installkey

// An IPv4 network of the allow-list.
struct Ipv4Net
{
    uint32_t address = 0; // host order
    uint32_t mask = 0;
};
// "a.b.c.d/n" or "a.b.c.d" entries separated by ","; bad entries are left out (logged).
std::vector<Ipv4Net> parseAllowList(const std::string &text);
// The networks of this computer's IPv4 adapters (getifaddrs).
std::vector<Ipv4Net> localSubnets();
bool addressAllowed(const std::vector<Ipv4Net> &nets, const std::string &address);

// The code classification of "Cardid".
enum class CodeKind
{
    PayPoll,   // "check_pay_status"
    MobilePay, // 18 digits as 36 hex digits
    GatePass,  // a ticket, QR or card code that goes on to the gate passage
    Refused,   // answered at once with message
};
struct CodeClass
{
    CodeKind kind = CodeKind::Refused;
    std::string code; // the pay digits, or the (possibly decoded) code
    std::string message;
};
// qrCheck: the member-card QR check of a "2..." code (message empty when it passes).
CodeClass ClassifyCode(const std::string &cardId, const std::function<std::string(const std::string &)> &qrCheck);

// Step 1 of the gate passage: the code, ticket code and member id it books with.
struct GateCode
{
    std::string code;
    std::string ticketCode;
    int32_t memberId = 0;
};
GateCode NormaliseGateCode(const std::string &code);

// Pay kind text by the first two digits of a pay code.
std::string PayKindOf(const std::string &payDigits);

struct TerminalHttpAnswer
{
    int status = 200;    // HTTP status
    std::string body;    // signed JSON text (UTF-8), empty for 404 / 403
    bool secret = false; // the body must not be logged
    bool urlEncoded = false;
};

class TerminalHttpApi
{
public:
    static constexpr int32_t BUSY_LIMIT = 50;
    static constexpr int64_t PAY_WAIT_SECONDS = 60;
    // Heartbeats and goods lists (table reads alone, no cloud call) handled at once; the
    // rest wait their turn, so that a flood of them cannot crowd the window thread out of
    // the shared lock.
    static constexpr std::ptrdiff_t TABLE_READERS = 4;

    struct Options
    {
        std::string replyKey;
        std::string cloudApiHost;
        std::vector<Ipv4Net> allowFrom;
    };

    TerminalHttpApi(core::SharedTables &tables, storage::TdmMySQLQY &data, core::ICloudHttp &http, Options options);

    // One request: path as received, body bytes, the peer's IPv4 address text.
    TerminalHttpAnswer handle(const std::string &path, const std::string &body, const std::string &peer);

    int32_t checksInProgress() const { return m_busy.load(); }

private:
    struct Request;
    core::Json heartbeat(Request &request);
    core::Json goodsList(Request &request);
    core::Json payPoll(Request &request, bool withLines);
    core::Json mobilePay(Request &request, const std::string &payDigits);
    core::Json gatePass(Request &request, const std::string &code, bool face);
    core::Json cardCheck(Request &request);
    core::Json faceRegister(Request &request);
    core::Json cardInfo(Request &request);
    core::Json shopKeys(Request &request);
    core::Json ticketPrint(Request &request);

    std::string sign(const core::Json &reply) const;

    core::SharedTables &m_tables;
    storage::TdmMySQLQY &m_data;
    core::ICloudHttp &m_http;
    Options m_options;
    std::atomic<int32_t> m_busy{0};
    std::counting_semaphore<TABLE_READERS> m_tableReaders{TABLE_READERS};
    std::atomic<int32_t> m_alternation{0};
    std::mutex m_terminalLock;
    std::map<uint32_t, std::string> m_terminalAddress; // serial -> address of its last heartbeat
};

} // namespace messaging
