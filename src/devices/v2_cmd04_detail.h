// Helpers shared by the command 4 handler files: display fields, result bytes and texts.
// Internal to the v2_cmd04_*.cpp files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/display_text.h"
#include "devices/frame_bytes.h"
#include "devices/frame_v2.h"
#include "lang/lang_text.h"

namespace devices::cmd04 {

constexpr size_t TEXT_OFFSET = 29;
constexpr size_t TEXT_BYTES = 8;
constexpr size_t LABEL_BYTES = 6;
constexpr size_t LINE_OFFSET = 44;
constexpr size_t LINE_BYTES = 16;
constexpr uint8_t SAVE_FAIL_RESULT = 0x81;
constexpr const char *NO_CARD = "0000000000";

struct TextPair
{
    const char *simplified;
    const char *english;
};

inline std::string deviceText(int32_t lang, const TextPair &pair)
{
    return lang::LangTextExBytes(lang, pair.simplified, pair.english);
}

// Cut on a character boundary and blank-padded.
inline void putText(Frame_V2 &frame, size_t offset, size_t length, const std::string &text)
{
    frame.setText(offset, length, cutAtCharBoundary(text, length));
}

// The field cleared, then the text's head copied in (no blanks after it).
inline void putClearedText(Frame_V2 &frame, size_t offset, size_t length, const std::string &text)
{
    frame.fill(offset, length, 0);
    const std::string_view head = cutAtCharBoundary(text, length);
    for (size_t i = 0; i < head.size(); ++i)
        frame.set(offset + i, static_cast<uint8_t>(head[i]));
}

// The low byte of a result without its sign.
inline uint8_t resultByte(int32_t result)
{
    return static_cast<uint8_t>(std::abs(static_cast<int64_t>(result)) & 0xFF);
}

inline int64_t trunc(double value)
{
    return amountToInt(value);
}

inline std::string clockText(int64_t count)
{
    char text[32];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", static_cast<int>(count / 10000 % 100),
                  static_cast<int>(count / 100 % 100), static_cast<int>(count % 100));
    return text;
}

// The low 16 bits of the time of day as a fraction of a day x 1048576.
inline uint16_t dayFractionCode(double nowDateTime)
{
    double whole = 0;
    const double fraction = nowDateTime - static_cast<double>(static_cast<int64_t>(nowDateTime));
    whole = fraction * 1048576.0;
    return static_cast<uint16_t>(static_cast<int64_t>(whole) & 0xFFFF);
}

// Display text of a balance kind: "0" coins, "1" tickets, "2" plays, "3" time + count.
inline std::string balanceKindText(int32_t lang, const std::string &kind, int64_t count)
{
    if (kind == "0")
        return lang::LangTextExBytes(lang, "剩余币数", "Left Coin");
    if (kind == "1")
        return lang::LangTextExBytes(lang, "剩余门票", "Left Ticket");
    if (kind == "2")
        return lang::LangTextExBytes(lang, "剩余次数", "Left Times");
    if (kind == "3")
        return lang::LangTextExBytes(lang, "时间", "Time") + clockText(count);
    return {};
}

} // namespace devices::cmd04
