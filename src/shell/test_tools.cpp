// CheckCrcText, SetupCrcText, the probes and the test push's numbers.
#include "shell/test_tools.h"

#include <cstdio>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/request_sign.h"
#include "devices/crc32.h"
#include "shell/wall_time.h"

namespace shell {

namespace {

// The digit counts select the frame kind: 32 digits are 16 bytes, and 128 digits are the 64 bytes
// of FRAME_SIZE.
constexpr size_t FRAME_SIZE = 64;
constexpr size_t SHORT_FRAME_DIGITS = 32;
constexpr size_t LONG_FRAME_DIGITS = 128;

// Drops spaces, tabs and line breaks only. Other characters stay and count towards the length by
// which the callers choose the frame kind.
std::string compactHex(const std::string &text)
{
    std::string digits;
    for (const char c : text) {
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            digits += c;
    }
    return digits;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string hex2(uint8_t byte)
{
    // Two digits and the terminating zero.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

} // namespace

// One bad pair discards the bytes already read, so the result is never a partial frame. An odd
// last digit is ignored: "A5 3" gives the single byte 0xA5.
std::vector<uint8_t> hexTextBytes(const std::string &text)
{
    const std::string digits = compactHex(text);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string CheckCrcText(const std::string &hexText)
{
    const std::string digits = compactHex(hexText);
    std::vector<uint8_t> bytes = hexTextBytes(digits);
    // The 16 bytes become 19 with three zeros in front, which puts the first typed byte at index
    // 3.
    if (digits.size() == SHORT_FRAME_DIGITS)
        bytes.insert(bytes.begin(), 3, 0); // the short frame from byte 3 on
    if (digits.size() < LONG_FRAME_DIGITS) {
        const devices::CrcBlockCheck check = devices::CheckCrcBlock(bytes, false);
        if (check.ok)
            return std::string("CRC OK ") + (check.inverted ? "1" : "0");
        return "CRC Fail";
    }
    // Exactly 128 digits already take this path. The size test is needed because a long text with
    // a bad pair decodes to no bytes. The tail check reports no inverted flag, so a good frame
    // always shows 0.
    if (bytes.size() >= FRAME_SIZE && devices::CheckCrcTail(bytes, FRAME_SIZE))
        return "CRC OK 0";
    return "CRC Fail";
}

std::string SetupCrcText(const std::string &hexText)
{
    const std::string digits = compactHex(hexText);
    std::vector<uint8_t> bytes = hexTextBytes(digits);
    // Index of the first CRC byte to print: 12 for a block, 64 - 4 = 60 for a tail. Both failure
    // returns come before the print loop, so it reads bytes only after the CRC was set.
    size_t at = 0;
    if (digits.size() < LONG_FRAME_DIGITS) {
        if (!devices::SetCrcBlock(bytes, false))
            return "CRC Fail";
        at = 12;
    } else {
        if (bytes.size() < FRAME_SIZE || !devices::SetCrcTail(bytes, FRAME_SIZE))
            return "CRC Fail";
        at = FRAME_SIZE - 4;
    }
    std::string text = "CRC=";
    for (size_t i = at; i < at + 4; ++i)
        text += hex2(bytes[i]);
    return text;
}

std::string SignReplyProbe(const std::string &text)
{
    return core::SignCloudRequest(text);
}

// QJsonObject keeps its keys sorted, so the signed text always runs order_no, order_state,
// timestamp. The timestamp is written as a string, not a number.
std::string SignRequestProbe(int64_t unixNow)
{
    QJsonObject order;
    order[QStringLiteral("order_no")] = QStringLiteral("201812250000124547");
    order[QStringLiteral("order_state")] = QStringLiteral("2");
    order[QStringLiteral("timestamp")] = QString::number(unixNow);
    return core::SignCloudRequest(QJsonDocument(order).toJson(QJsonDocument::Compact).toStdString());
}

// Returns three entries: the full object, the object without order_type, and the fields read back
// after order_type was put in again and the text parsed. The third entry is one string with line
// breaks inside.
std::vector<std::string> JsonProbeLines()
{
    QJsonObject object;
    object[QStringLiteral("order_type")] = 1;
    object[QStringLiteral("order_no")] = QStringLiteral("201812250000124547");
    object[QStringLiteral("pos_id")] = QStringLiteral("66601234");
    object[QStringLiteral("pay_type")] = QStringLiteral("wechat");
    object[QStringLiteral("buyer_card_no")] = QStringLiteral("888012345678");
    object[QStringLiteral("buyer_bal")] = 100;
    const auto text = [](const QJsonObject &o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    };
    std::vector<std::string> lines{text(object)};
    QJsonObject without = object;
    without.remove(QStringLiteral("order_type"));
    lines.push_back(text(without));
    without[QStringLiteral("order_type")] = 1;
    const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(text(without))).object();
    lines.push_back("order_no=" + read[QStringLiteral("order_no")].toString().toStdString() +
                    "\r\npos_id=" + read[QStringLiteral("pos_id")].toString().toStdString() +
                    "\r\npay_type=" + read[QStringLiteral("pay_type")].toString().toStdString() +
                    "\r\nbuyer_card_no=" + read[QStringLiteral("buyer_card_no")].toString().toStdString() +
                    "\r\nbuyer_bal=" + std::to_string(read[QStringLiteral("buyer_bal")].toInt()));
    return lines;
}

std::string testPushOrderNo(bool repeat, const std::string &remembered, int64_t unixMs)
{
    if (repeat && !remembered.empty())
        return remembered;
    char ms[4];
    // The remainder of a negative time is negative, so 1000 is added to bring it into 0..999. For
    // unixMs = -1 this gives 999, and the next line rounds down to second -1, so the two parts
    // still describe the same moment.
    std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(((unixMs % 1000) + 1000) % 1000));
    const int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    return wallClockText("%Y%m%d%H%M%S", seconds) + ms;
}

std::vector<std::string> testPushSerials(const std::string &listText)
{
    std::vector<std::string> serials;
    size_t start = 0;
    // The bound includes size() so that the text after the last comma is handled too; start then
    // becomes size() + 1 and the loop ends. "A, ,B" gives "A" and "B".
    while (start <= listText.size()) {
        size_t comma = listText.find(',', start);
        if (comma == std::string::npos)
            comma = listText.size();
        std::string item = listText.substr(start, comma - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos)
            serials.push_back(item.substr(first, last - first + 1));
        start = comma + 1;
    }
    return serials;
}

std::vector<std::string> onlineSerials(const std::vector<std::string> &onlineMqttDevices)
{
    std::vector<std::string> serials;
    // Starts at 1 because the list runs id, serial, id, serial; a last id without a serial is
    // skipped.
    for (size_t i = 1; i < onlineMqttDevices.size(); i += 2)
        serials.push_back(onlineMqttDevices[i]);
    return serials;
}

int32_t testPushCount(const std::string &text)
{
    // The leading zero makes an empty text count as 0. A sign or a blank is not a digit, so "-5"
    // and " 5" also give 0.
    const std::string digits = "0" + text;
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value cannot overflow its 64 bits: 2147483647 is accepted,
        // 2147483648 gives 0.
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(value);
}

int32_t testPushTransNo(const std::string &orderNo)
{
    // Six hex digits reach at most 0xFFFFFF, which fits int32_t. An order number ending in 124547
    // gives 0x124547 = 1197383. For a time-made number the six characters are the last minute
    // digit, the seconds and the milliseconds, so values recur every ten minutes.
    const std::string tail = orderNo.size() > 6 ? orderNo.substr(orderNo.size() - 6) : orderNo;
    int32_t value = 0;
    for (const char c : tail) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

core::ByteList16 boxOutBytes(const core::ByteList16 &current, uint8_t out1, uint8_t out2)
{
    core::ByteList16 bytes = current;
    bytes[0] = out1;
    bytes[1] = out2;
    return bytes;
}

} // namespace shell
