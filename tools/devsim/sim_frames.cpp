// The simulated reader's frames, the reply test, the reply stream and the reply description.
#include "devsim/sim_frames.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "devices/card_qr_check.h"
#include "lang/codepage.h"

namespace devsim {

namespace {

// Builds the 64-byte requests of a simulated reader and takes apart what comes back. A request
// starts in requestFrame, which fills the head and stamps the CRC; a builder with a payload of its
// own then writes its bytes and must stamp again, because the first CRC no longer matches.
// Incoming bytes go into ReplyStream through append, and next is called until it gives nothing.
// answers then ties a frame to its request, and describeReply prints the fields by command and
// sub-command.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Throws on a bad card, before the frame is touched. It leaves the CRC alone, so the caller has to
// stamp afterwards.
void putCard(Frame_V2 &frame, const std::string &card)
{
    uint8_t bytes[5] = {};
    if (!parseCardNo(card, bytes))
        throw std::invalid_argument("card number must be ten hex digits: " + card);
    for (size_t i = 0; i < 5; ++i)
        frame.bytes[devices::FRAME_CARD_NO + i] = bytes[i];
}

// A display field as UTF-8, trailing blanks and zeros removed.
std::string textField(const Frame_V2 &frame, size_t offset, size_t length)
{
    std::string raw(reinterpret_cast<const char *>(frame.bytes.data() + offset), length);
    // Trimming before the conversion splits no character: neither a blank nor a zero can be the
    // second byte of a code page 936 character.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.pop_back();
    return "\"" + lang::gbkToUtf8(raw) + "\"";
}

std::string hexField(const Frame_V2 &frame, size_t offset, size_t length)
{
    return devices::hexText(devices::ByteSpan(frame.bytes.data() + offset, length));
}

// Fields print in the order of the chained add calls. Byte values are passed as int because a
// stream prints a uint8_t as a character: 65 would come out as A.
class Lines
{
public:
    template <typename T> Lines &add(const char *name, const T &value)
    {
        m_out << "  " << name << ": " << value << "\n";
        return *this;
    }
    std::string text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

void describeSignOn(const Frame_V2 &r, Lines &out)
{
    // With a non-zero result the bytes from 29 are shown as a text, so the settings below must not
    // be read from them.
    if (r.result() != 0) {
        out.add("refusal text", textField(r, 29, 8));
        return;
    }
    // Numbers are printed as they stand in the frame, without scaling. The last frame sequence has
    // its high byte first, unlike the le16 fields: bytes 01 02 03 give 0x010203, which is 66051.
    out.add("control code", int(r.at(30)))
        .add("price x10", r.le16(31))
        .add("coin speed x2", int(r.at(33)))
        .add("ticket speed", int(r.at(35)))
        .add("card key", hexField(r, 37, 6))
        .add("card check crc", r.le16(43))
        .add("language", int(r.at(45)))
        .add("auto credit", int(r.at(49)))
        .add("display angle", int(r.at(50)))
        .add("unit rate", int(r.at(51)))
        .add("short number", std::to_string(r.at(52)) + " " + std::to_string(r.at(53)))
        .add("qr download", hexField(r, 54, 2))
        .add("last frame seq", (uint32_t(r.at(56)) << 16) | (uint32_t(r.at(57)) << 8) | r.at(58));
}

void describeQuery(const Frame_V2 &r, Lines &out)
{
    // Decided before the result is looked at, so sub-command 2 prints its numbers and no refusal
    // text.
    if (r.subCommand() == 2) {
        out.add("coins", r.le24(30))
            .add("bonus", r.le24(33))
            .add("third amount", r.le24(36))
            .add("gate value", r.le16(39))
            .add("count", r.le16(41));
        return;
    }
    if (r.subCommand() != 0)
        return;
    if (r.result() != 0) {
        out.add("refusal text", textField(r, 29, 8));
        return;
    }
    out.add("total", r.le24(30))
        .add("count", r.le24(33))
        .add("label 1", textField(r, 36, 6))
        .add("label 2", textField(r, 42, 6))
        .add("line", textField(r, 48, 12));
}

// A refusal text is shown under any sub-command, but an accepted reply has fields to print only
// under sub-command 1.
void describeCommand3(const Frame_V2 &r, Lines &out)
{
    if (r.subCommand() == 1 && r.result() == 0) {
        out.add("pulses", int(r.at(29)))
            .add("mode", int(r.at(30)))
            .add("number", r.le24(31))
            .add("rest", r.le24(34))
            .add("label 1", textField(r, 37, 6))
            .add("label 2", textField(r, 43, 6))
            .add("text", textField(r, 49, 11));
    } else if (r.result() != 0) {
        out.add("refusal text", textField(r, 29, 8));
    }
}

void describeCommand4(const Frame_V2 &r, Lines &out)
{
    if (r.result() != 0) {
        // The refusal text is read as 16 bytes for sub-command 0x0E and as 8 for the others.
        out.add("refusal text", textField(r, 29, r.subCommand() == 0x0E ? 16 : 8));
        return;
    }
    if (r.subCommand() == 1) {
        out.add("amount", r.le24(30)).add("counted", r.le24(33)).add("label 1", textField(r, 36, 6));
    } else if (r.subCommand() == 2 || r.subCommand() == 4) {
        // One byte further on than in sub-command 1: the amount starts at 31 instead of 30 and the
        // later fields move with it.
        out.add("amount", r.le24(31)).add("counted", r.le24(34)).add("label 1", textField(r, 37, 6));
    } else if (r.subCommand() == 0x0E) {
        out.add("count", r.le24(33)).add("text", textField(r, 44, 12));
        out.add("coin entries", r.le16(56)).add("ticket entries", r.le16(58));
    }
}

} // namespace

std::optional<Action> parseAction(std::string_view text)
{
    // The names come from actionName, so both directions agree. A new action has to be added to
    // this list as well as to the switch, or its name prints but does not parse.
    for (Action a : {Action::Echo, Action::Query, Action::SignOn, Action::Coin, Action::Tap, Action::Withdraw,
                     Action::Save, Action::Gate, Action::SelfService})
        if (text == actionName(a))
            return a;
    return std::nullopt;
}

const char *actionName(Action action)
{
    switch (action) {
    case Action::Echo:
        return "echo";
    case Action::Query:
        return "query";
    case Action::SignOn:
        return "signon";
    case Action::Coin:
        return "coin";
    case Action::Tap:
        return "tap";
    case Action::Withdraw:
        return "withdraw";
    case Action::Save:
        return "save";
    case Action::Gate:
        return "gate";
    case Action::SelfService:
        return "selfservice";
    }
    return "?";
}

// bytes is filled pair by pair, so it holds a whole card only when the result is true. The digits
// 1 and 2 give 1 * 16 + 2 = 18, that is 0x12; upper and lower case are both taken.
bool parseCardNo(std::string_view text, uint8_t (&bytes)[5])
{
    if (text.size() != 10)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

Frame_V2 requestFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, uint8_t command, uint8_t sub)
{
    Frame_V2 f;
    f.setSync(id.sync);
    f.setLengthCode(devices::FRAME_V2_LENGTH_CODE);
    f.setSeq(seq);
    f.setDestId(CENTRE_ID);
    f.setSourceId(id.serial);
    f.setFlags(DEVICE_FLAGS);
    f.setDeviceType(id.deviceType);
    f.setLanguage(id.language);
    f.setTransNo(transNo);
    f.setCommand(command);
    f.setSubCommand(sub);
    // Stamped here so that a frame without payload, such as the echo, can be sent as returned.
    f.stampCrc();
    return f;
}

Frame_V2 echoFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo)
{
    return requestFrame(id, seq, transNo, 0, 0);
}

Frame_V2 cardQueryFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint8_t sub)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 2, sub);
    putCard(f, card);
    f.stampCrc();
    return f;
}

Frame_V2 signOnFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, bool keptOutputs)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 1, 0);
    f.set(29, keptOutputs ? 1 : 0);
    f.stampCrc();
    return f;
}

Frame_V2 meterFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const uint32_t (&meters)[4])
{
    Frame_V2 f = requestFrame(id, seq, transNo, 1, 1);
    // Three bytes per meter, at 30, 33, 36 and 39, so the last one ends at byte 41.
    for (size_t i = 0; i < 4; ++i)
        f.setLe24(30 + 3 * i, meters[i]);
    f.stampCrc();
    return f;
}

Frame_V2 coinFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, uint16_t count)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 3, 0);
    f.setLe16(37, count);
    f.stampCrc();
    return f;
}

Frame_V2 tapFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint8_t button)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 3, 1);
    putCard(f, card);
    f.set(36, button);
    f.stampCrc();
    return f;
}

Frame_V2 withdrawFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint16_t count)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 4, 1);
    putCard(f, card);
    f.setLe16(37, count);
    f.stampCrc();
    return f;
}

Frame_V2 saveFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint32_t count)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 4, 2);
    putCard(f, card);
    // Three bytes against the two of a withdrawal, so a count above 65535 fits.
    f.setLe24(37, count);
    f.stampCrc();
    return f;
}

std::string qrCheckDigits(const std::string &card, uint32_t qrPoly)
{
    const auto crcText = devices::CardCodeCrc16(card, 5, qrPoly);
    if (!crcText)
        return "0000";
    char digits[8];
    // The CRC text is read as hex and cut to its last four decimal digits, keeping zeros in front:
    // ABCD is 43981, which leaves 3981 and is returned as 1893; 2712 is 10002, which leaves 0002
    // and is returned as 2000.
    std::snprintf(digits, sizeof digits, "%04lu", std::stoul(*crcText, nullptr, 16) % 10000);
    return {digits[3], digits[2], digits[1], digits[0]}; // the electronic form: reversed
}

Frame_V2 gateFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint32_t qrPoly)
{
    Frame_V2 f = requestFrame(id, seq, transNo, 4, 0x0E);
    putCard(f, card);
    const std::string digits = qrCheckDigits(card, qrPoly);
    // Each byte packs two decimal digits, the first in the high half: 1893 becomes 0x18 and 0x93.
    f.set(34, static_cast<uint8_t>((digits[0] - '0') << 4 | (digits[1] - '0')));
    f.set(35, static_cast<uint8_t>((digits[2] - '0') << 4 | (digits[3] - '0')));
    f.stampCrc();
    return f;
}

Frame_V2 actionFrame(Action action, const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card)
{
    // Coin, withdrawal and save are sent with a count of 1. The card matters only to the actions
    // that carry one; for those it must be ten hex digits, or putCard throws.
    switch (action) {
    case Action::Echo:
        return echoFrame(id, seq, transNo);
    case Action::Query:
        return cardQueryFrame(id, seq, transNo, card);
    case Action::SignOn:
        return signOnFrame(id, seq, transNo);
    case Action::Coin:
        return coinFrame(id, seq, transNo, 1);
    case Action::Tap:
        return tapFrame(id, seq, transNo, card);
    case Action::Withdraw:
    case Action::SelfService:
        return withdrawFrame(id, seq, transNo, card, 1);
    case Action::Save:
        return saveFrame(id, seq, transNo, card, 1);
    case Action::Gate:
        return gateFrame(id, seq, transNo, card);
    }
    return echoFrame(id, seq, transNo);
}

bool answers(const Frame_V2 &reply, const Frame_V2 &request)
{
    // The other fields mean little in a damaged frame, so the CRC is tested first. The two ends
    // swap places in a reply, hence destination against source; the flag test keeps a request that
    // comes back unchanged from passing as its own answer.
    return reply.checkCrc() && reply.hasSync(request.syncByte(0)) && reply.seq() == request.seq() &&
           reply.command() == request.command() && reply.subCommand() == request.subCommand() &&
           reply.destId() == request.sourceId() && (reply.flags() & devices::FRAME_REPLY_FLAG) == 0;
}

void ReplyStream::append(const uint8_t *data, size_t size)
{
    // Once everything has been consumed the buffer starts afresh. Otherwise new bytes join the
    // unread ones, so a frame may arrive in pieces.
    if (m_start > 0 && m_start == m_bytes.size()) {
        m_bytes.clear();
        m_start = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + size);
}

std::optional<Frame_V2> ReplyStream::next()
{
    // m_start never passes the end of the buffer, so this unsigned difference cannot wrap.
    while (m_bytes.size() - m_start >= devices::FRAME_V2_SIZE) {
        const uint8_t *head = m_bytes.data() + m_start;
        if (head[0] == m_sync && head[1] == m_sync) {
            Frame_V2 f;
            std::copy(head, head + devices::FRAME_V2_SIZE, f.bytes.begin());
            // A sync pair can also occur inside other data, so the CRC decides. After a failure
            // the scan moves one byte and not 64, since the real frame may begin within these
            // bytes.
            if (f.checkCrc()) {
                m_start += devices::FRAME_V2_SIZE;
                return f;
            }
        }
        ++m_start;
        ++m_skipped;
    }
    // Consumed bytes are dropped only after more than 4096 have gathered. Fewer than 64 unread
    // bytes remain at this point, so the move is cheap.
    if (m_start > 4096) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    return std::nullopt;
}

std::string describeReply(const Frame_V2 &r)
{
    Lines out;
    char head[96];
    std::snprintf(head, sizeof head, "command %u sub %u seq %u from %s to %s", r.command(), r.subCommand(), r.seq(),
                  devices::hex8(r.sourceId()).c_str(), devices::hex8(r.destId()).c_str());
    out.add("frame", head).add("crc", r.checkCrc() ? "ok" : "BAD").add("result", int(r.result()));
    // A failed CRC is reported but does not stop the decoding, so the fields of a BAD frame are
    // still shown.
    switch (r.command()) {
    case 1:
        if (r.subCommand() == 0)
            describeSignOn(r, out);
        break;
    case 2:
        describeQuery(r, out);
        break;
    case 3:
        describeCommand3(r, out);
        break;
    case 4:
        describeCommand4(r, out);
        break;
    default:
        break;
    }
    // 31 bytes from 29 end at 59. They are printed for every command, so bytes that got no named
    // line can still be read.
    out.add("data 29..59", hexField(r, 29, 31));
    return out.text();
}

std::string spacedHex(const Frame_V2 &frame)
{
    std::string text;
    // The last byte gets no blank after it, so 64 bytes give 64 * 3 - 1 = 191 characters.
    for (size_t i = 0; i < frame.bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i + 1 < frame.bytes.size() ? "%02X " : "%02X", frame.bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace devsim
