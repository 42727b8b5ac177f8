// WireReader, WireWriter, the remaining-length integer and the MQTT string check.
#include "messaging/mqtt_wire.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/mqtt_protocol.h"

namespace messaging::mqtt {

namespace {

// Turns byte strings into MQTT fields and back. The reader walks a view with one position that
// ends up past a field once the whole field is accepted, so after a false return the caller still
// stands at its start. The writer appends to its own buffer, and makePacket puts the first byte
// and the length in front of a finished body. Bad input is reported by return values, whereas a
// value too large to encode ends the process here, because a truncated length would make the
// receiver misread what follows.
[[noreturn]] void encodingFault(const char *what)
{
    std::fprintf(stderr, "mqtt: %s\n", what);
    std::abort();
}

} // namespace

WireReader::WireReader(std::string_view data) : m_data(data) {}

bool WireReader::readU8(uint8_t &value)
{
    if (remaining() < 1)
        return false;
    value = static_cast<uint8_t>(m_data[m_pos]);
    m_pos += 1;
    return true;
}

bool WireReader::readU16(uint16_t &value)
{
    if (remaining() < 2)
        return false;
    // The casts to uint8_t stop a char above 0x7F from sign-extending into the result: 0x01 0x2C
    // gives 300.
    value = static_cast<uint16_t>(static_cast<uint8_t>(m_data[m_pos]) << 8 | static_cast<uint8_t>(m_data[m_pos + 1]));
    m_pos += 2;
    return true;
}

bool WireReader::readBinary(std::string &value)
{
    if (remaining() < 2)
        return false;
    const size_t length = static_cast<uint8_t>(m_data[m_pos]) << 8 | static_cast<uint8_t>(m_data[m_pos + 1]);
    // Prefix and content must both be present before m_pos moves; length is at most 65535, so the
    // sum cannot overflow.
    if (remaining() < 2 + length)
        return false;
    value.assign(m_data.substr(m_pos + 2, length));
    m_pos += 2 + length;
    return true;
}

bool WireReader::readString(std::string &value)
{
    const size_t start = m_pos;
    std::string text;
    if (!readBinary(text))
        return false;
    if (!isValidMqttString(text)) {
        // readBinary has already moved past the field, so a rejected text puts the position back;
        // value is still untouched.
        m_pos = start;
        return false;
    }
    value = std::move(text);
    return true;
}

std::string WireReader::readRest()
{
    std::string rest(m_data.substr(m_pos));
    m_pos = m_data.size();
    return rest;
}

void WireWriter::writeU8(uint8_t value)
{
    m_bytes.push_back(static_cast<char>(value));
}

void WireWriter::writeU16(uint16_t value)
{
    m_bytes.push_back(static_cast<char>(value >> 8));
    m_bytes.push_back(static_cast<char>(value & 0xFF));
}

void WireWriter::writeBinary(std::string_view value)
{
    if (value.size() > MAX_STRING_LENGTH)
        encodingFault("field longer than 65535 bytes");
    writeU16(static_cast<uint16_t>(value.size()));
    m_bytes.append(value);
}

void WireWriter::writeRaw(std::string_view bytes)
{
    m_bytes.append(bytes);
}

bool isValidMqttString(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        // Smallest code point that needs this many bytes: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string encodeRemainingLength(uint32_t length)
{
    if (length > MAX_REMAINING_LENGTH)
        encodingFault("remaining length above 268435455");
    std::string out;
    // Low seven bits first, with the top bit set while more follow: 321 gives 0xC1 0x02. The do
    // loop turns 0 into one zero byte.
    do {
        uint8_t digit = length % 128;
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        out.push_back(static_cast<char>(digit));
    } while (length > 0);
    return out;
}

std::string makePacket(uint8_t firstByte, std::string_view body)
{
    std::string out;
    out.reserve(body.size() + 5);
    out.push_back(static_cast<char>(firstByte));
    // Checked as a size_t, before the cast to uint32_t could cut a huge size down to a small one.
    if (body.size() > MAX_REMAINING_LENGTH)
        encodingFault("packet body above 268435455 bytes");
    out += encodeRemainingLength(static_cast<uint32_t>(body.size()));
    out.append(body);
    return out;
}

// Use value and byteCount only with status Ok: C1 02 gives 65 + 2 * 128 = 321 in 2 bytes.
// Incomplete input can leave a partial sum in value.
RemainingLength decodeRemainingLength(std::string_view bytes)
{
    RemainingLength result;
    uint32_t multiplier = 1;
    for (size_t i = 0; i < MAX_REMAINING_LENGTH_BYTES; ++i) {
        if (i >= bytes.size())
            return result; // Incomplete
        const auto digit = static_cast<uint8_t>(bytes[i]);
        result.value += (digit & 0x7F) * multiplier;
        multiplier *= 128;
        if ((digit & 0x80) == 0) {
            result.status = LengthStatus::Ok;
            result.byteCount = i + 1;
            return result;
        }
    }
    result.status = LengthStatus::Malformed;
    result.value = 0;
    return result;
}

} // namespace messaging::mqtt
