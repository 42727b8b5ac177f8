// GB2312-to-Big5 conversion of code page 936 bytes: Gb2312ToBig5, Big5WordToText.
// Pure functions over the constant table; any thread.
#include "lang/gb2312_big5.h"

namespace lang {

namespace {

constexpr bool isGbkLead(uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

constexpr bool isGbkTrail(uint8_t b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

} // namespace

std::string Big5WordToText(uint16_t code)
{
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string Gb2312ToBig5(std::string_view gbk)
{
    std::string out;
    out.reserve(gbk.size());
    size_t i = 0;
    while (i < gbk.size()) {
        const auto lead = static_cast<uint8_t>(gbk[i]);
        if (i + 1 == gbk.size()) {
            // A cut-off lead byte stays as it is, so the length is kept.
            out.push_back(gbk[i]);
            break;
        }
        const auto trail = static_cast<uint8_t>(gbk[i + 1]);
        if (IsGb2312Pair(lead, trail)) {
            const uint16_t code = Gb2312ToBig5Table[Gb2312Index(lead, trail)];
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
            i += 2;
        } else if (isGbkLead(lead) && isGbkTrail(trail)) {
            // A code page 936 character outside GB2312 is copied as one unit, so that its
            // second byte is never paired with the byte after it.
            out.append(gbk.substr(i, 2));
            i += 2;
        } else {
            out.push_back(gbk[i]);
            ++i;
        }
    }
    return out;
}

} // namespace lang
