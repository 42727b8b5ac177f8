/*
 * Answers the order, ticket and partner paths. Each handler gives readBody a check of the body
 * text; readBody picks the character set, notes text and verdict on the request and returns the
 * parsed object, from which the handler chooses its reply. Order paths check a digest appended to
 * the text, ticket paths one over the sorted members, and partner paths only test that certain
 * members are there. The verdict has to be looked at before the members, as a refused body may
 * come back as null. The signing key is read from the fixture on each request, so a changed
 * fixture takes effect at once.
 */
#include "cloudsim/sim_order_api.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "cloudsim/cloud_sim.h"
#include "cloudsim/sim_codec.h"

namespace cloudsim {

namespace {

std::string requestKey(const Fixture &fixture)
{
    const auto it = fixture.raw.find("request_sign_key");
    return it != fixture.raw.end() && it->is_string() ? it->get<std::string>() : DEFAULT_REQUEST_SIGN_KEY;
}

// Names that differ only in case count as equal here, so the stable sort in objectSignerDigest
// leaves them in the order the parsed object gives.
bool lessFolded(const std::string &a, const std::string &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Escapes only the quote, the backslash and the slash, so a/b becomes "a\/b" with its quotes.
// Other bytes, control characters included, pass unchanged.
std::string escaped(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '/')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The lead byte tells how many bytes to skip, so a three-byte character becomes one "?" and not
// three. A stray continuation byte counts as one character.
std::string questionMarks(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        out += '?';
        i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    }
    return out;
}

bool validUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xE7 shifted right by 4 is 0xE, so three
        // bytes. A result of 0 marks a byte that cannot start a character. Only this structure is
        // tested, so overlong forms pass.
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return false;
        i += n;
    }
    return true;
}

// Decodes the body as the cloud would and verifies it with check; records the outcome.
nlohmann::json readBody(RecordedRequest &record, const std::function<bool(const std::string &text)> &check)
{
    // Code page 936 is tried first but kept only when the check passes too, because UTF-8 bytes
    // often decode as code page 936 without an error. Decoding alone would therefore settle
    // nothing.
    std::string gbk;
    // A signature may cover the decoded text or the code page 936 bytes themselves.
    if (decodeGbk(record.body, gbk) && (check(gbk) || check(record.body))) {
        record.bodyText = gbk;
        record.bodyCharset = "gbk";
        record.signatureOk = true;
    } else {
        // A body that passes neither way also ends here, so "utf-8" beside a false signatureOk
        // says nothing about its real character set.
        record.bodyText = record.body;
        record.bodyCharset = "utf-8";
        record.signatureOk = validUtf8(record.body) && check(record.body);
    }
    // With the last argument false, parse returns a discarded value instead of throwing. Anything
    // but an object becomes null, for which contains() is false.
    const auto parsed = nlohmann::json::parse(record.bodyText, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json();
}

// The digest routine over the text before the appended sign member.
bool digestSignOk(const std::string &text, const std::string &key)
{
    // The searched text is 9 characters long and is followed by a 32-character digest, a quote and
    // a brace. Searching from the end finds the last sign member, even if a value earlier in the
    // body holds the same text.
    const size_t at = text.rfind(",\"sign\":\"");
    if (at == std::string::npos || text.size() < at + 9 + 32 + 2)
        return false;
    const std::string sign = text.substr(at + 9, 32);
    // The sign has to be the very last member, with nothing after the brace. For
    // {"a":1,"sign":"..."} the digest is taken over {"a":1}, the cut text with its brace put back.
    return text.compare(at + 9 + 32, std::string::npos, "\"}") == 0 &&
           cloudDigest(text.substr(0, at) + "}", key) == sign;
}

bool objectSignOk(const std::string &text, const std::string &key)
{
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("sign") || !parsed["sign"].is_string())
        return false;
    // The digest works on the parsed members, so spacing and member order in the body do not
    // matter; the case of the digest's letters does.
    return objectSignerDigest(text, key) == parsed["sign"].get<std::string>();
}

std::string answer(int status, const std::string &msg)
{
    return nlohmann::json{{"status", status}, {"msg", msg}}.dump();
}

bool ticketValid(const Fixture &fixture, const std::string &code)
{
    const auto it = fixture.raw.find("valid_tickets");
    if (it == fixture.raw.end() || !it->is_array())
        return false;
    // Compares JSON values, so only text entries match: a number 123 in the list is not the ticket
    // "123".
    return std::any_of(it->begin(), it->end(), [&code](const nlohmann::json &t) { return t == code; });
}

} // namespace

// On failure utf8 keeps its old content, since it is assigned only after the whole input has been
// converted.
bool decodeGbk(const std::string &bytes, std::string &utf8)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = bytes;
    // A two-byte character needs at most three bytes in UTF-8 and a single byte at most three, so
    // the output cannot run out of room.
    std::string out(bytes.size() * 3 + 4, '\0');
    char *inPtr = in.data();
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An invalid or cut-off sequence makes iconv return -1. The descriptor is closed before this
    // test, so both outcomes release it.
    if (done == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    out.resize(out.size() - outLeft);
    utf8 = std::move(out);
    return true;
}

std::string objectSignerDigest(const std::string &bodyText, const std::string &key)
{
    const auto parsed = nlohmann::json::parse(bodyText, nullptr, false);
    if (!parsed.is_object())
        return {};
    std::vector<std::pair<std::string, std::string>> members;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it.key() == "sign")
            continue;
        // Text values go through escaped(), while numbers and nested values are written by dump(),
        // which does not escape slashes.
        members.emplace_back(it.key(), it->is_string() ? escaped(it->get<std::string>()) : it->dump());
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto &a, const auto &b) { return lessFolded(a.first, b.first); });
    std::string written = "{";
    for (const auto &[name, value] : members)
        written += (written.size() > 1 ? "," : "") + escaped(name) + ":" + value;
    written += "}";
    // Drops the leading brace and quote and the closing brace. With members b "2" and A "1", the
    // sorted text {"A":"1","b":"2"} becomes A":"1","b":"2 once the last quote is gone too, and the
    // replacements below make it A=1&b=2. A number has no quotes to match, so its name keeps the
    // quote and colon.
    std::string flat = written.size() >= 3 ? written.substr(2, written.size() - 3) : std::string();
    if (!flat.empty() && flat.back() == '"')
        flat.pop_back();
    // The search goes on behind the inserted text, so a replacement is never itself searched.
    auto replaceAll = [&flat](const std::string &from, const std::string &to) {
        for (size_t at = 0; (at = flat.find(from, at)) != std::string::npos; at += to.size())
            flat.replace(at, from.size(), to);
    };
    replaceAll("\":\"", "=");
    replaceAll("\",\"", "&");
    // The key is appended before the characters are replaced, so non-ASCII characters in the key
    // become "?" as well.
    return md5Hex(questionMarks(flat + "&key=" + key));
}

void registerOrderApiHandlers(CloudSim &sim)
{
    // Order API: digest-signed bodies.
    for (const char *path : {"/updateorderstatus", "/memberpayreturn", "/createposorder", "/payposorder"}) {
        sim.onBodyPath(path, [](RecordedRequest &record, Fixture &fixture) {
            const std::string key = requestKey(fixture);
            const nlohmann::json body =
                readBody(record, [&key](const std::string &text) { return digestSignOk(text, key); });
            if (!record.signatureOk)
                return answer(403, "bad sign");
            if (!body.contains("order_no") || !body.contains("timestamp"))
                return answer(400, "missing members");
            return answer(200, "ok");
        });
    }
    // Ticket use report: object-signed, answer not read by the centre.
    sim.onBodyPath("/tovrang_ticket_use", [](RecordedRequest &record, Fixture &fixture) {
        const std::string key = requestKey(fixture);
        // The parsed object is not needed; the call is made for the verdict it leaves in the
        // record.
        readBody(record, [&key](const std::string &text) { return objectSignOk(text, key); });
        return record.signatureOk ? answer(200, "ok") : answer(403, "bad sign");
    });
    // Ticket consume and check: 200 for a ticket of the fixture's "valid_tickets".
    for (const char *path : {"/inner/ticket/consumed", "/inner/ticket-consume-request", "/device/ticket-check"}) {
        sim.onBodyPath(path, [](RecordedRequest &record, Fixture &fixture) {
            const std::string key = requestKey(fixture);
            const nlohmann::json body =
                readBody(record, [&key](const std::string &text) { return objectSignOk(text, key); });
            if (!record.signatureOk)
                return answer(403, "bad sign");
            // The refusal has to come before this line, because value() throws on the null that
            // readBody returns for an unreadable body.
            const std::string code = body.value("ticket_code", "");
            return ticketValid(fixture, code) ? answer(200, "ok") : answer(404, "票号 " + code + " 无效 (200)");
        });
    }
    // Partner server: unsigned; the account, store and nonce must be there.
    for (const char *path : {"//vip/GateManage", "//vip/Verifyintovoucher"}) {
        sim.onBodyPath(path, [](RecordedRequest &record, Fixture &) {
            // With no signature to verify, the check tests the members instead, so signatureOk
            // means "well formed" for these paths. The nonce must be an integer from 0 to 65534,
            // and its type is tested before it is read.
            const nlohmann::json body = readBody(record, [](const std::string &text) {
                const auto j = nlohmann::json::parse(text, nullptr, false);
                return j.is_object() && j.contains("enterprise_uid") && j.contains("StoreCode") &&
                       j.contains("nonce") && j["nonce"].is_number_integer() && j["nonce"].get<int64_t>() >= 0 &&
                       j["nonce"].get<int64_t>() <= 65534;
            });
            if (!record.signatureOk)
                return std::string(R"({"code":400,"msg":"bad request"})");
            return std::string(R"({"code":0,"msg":"\u901a\u8fc7"})");
        });
    }
}

} // namespace cloudsim
