// cutAtCharBoundary and tenthsOf.
#include "devices/display_text.h"

#include <algorithm>

#include "devices/frame_bytes.h"

namespace devices {

// Cuts display bytes without splitting a double-byte character, and turns a decimal into whole
// tenths through amountToInt.
std::string_view cutAtCharBoundary(std::string_view text, size_t length)
{
    size_t end = 0;
    while (end < text.size() && end < length) {
        const auto byte = static_cast<uint8_t>(text[end]);
        const size_t width = (byte >= 0x81 && byte <= 0xFE) ? 2 : 1;
        if (end + width > length)
            break;
        end += width;
    }
    // A lone lead byte ending the text counts as two and pushes end past text.size().
    return text.substr(0, std::min(end, text.size()));
}

int64_t tenthsOf(double value)
{
    constexpr double MARGIN = 1e-7;
    // The margin points away from zero, so a product just short of a whole number still truncates
    // to it, also below zero.
    return amountToInt(value * 10 + (value < 0 ? -MARGIN : MARGIN));
}

} // namespace devices
