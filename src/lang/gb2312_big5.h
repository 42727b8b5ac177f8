// Simplified-to-traditional conversion of code page 936 bytes into Big5 bytes through one
// fixed table: Gb2312ToBig5, IsGb2312Pair, Gb2312Index, Big5WordToText, Gb2312ToBig5Table.
// The table is constant data (gb2312_big5_table.cpp, generated); everything here is pure
// and may run on any thread.
//
// Design note: the table has one entry per GB2312 cell, rows A1..F7 by columns A1..FE
// (index (lead - 0xA1) * 94 + (trail - 0xA1); A1A1 is 0, F7FE is 8177). An entry is the
// Big5 code of the traditional form, lead byte high, or 0x2020 (two ASCII blanks) where the
// cell has no counterpart, so the output always has the input's length: "代币" (B4 FA B1 D2)
// gives A5 4E B9 F4; the ideographic space A1 A1 gives 20 20.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lang {

constexpr int32_t GB2312_ROW_COUNT = 87;
constexpr int32_t GB2312_COLUMN_COUNT = 94;
constexpr int32_t GB2312_CELL_COUNT = GB2312_ROW_COUNT * GB2312_COLUMN_COUNT; // 8178
// Entry of a cell without counterpart: written out as two blanks.
constexpr uint16_t BIG5_BLANK = 0x2020;

extern const std::array<uint16_t, GB2312_CELL_COUNT> Gb2312ToBig5Table;

// True when lead lies in 0xA1..0xF7 and trail in 0xA1..0xFE.
constexpr bool IsGb2312Pair(uint8_t lead, uint8_t trail)
{
    return lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE;
}

// (lead - 0xA1) * 94 + (trail - 0xA1), that is lead * 94 + trail - 15295.
constexpr int32_t Gb2312Index(uint8_t lead, uint8_t trail)
{
    return (lead - 0xA1) * GB2312_COLUMN_COUNT + (trail - 0xA1);
}

// The two bytes of a Big5 code, high byte first.
std::string Big5WordToText(uint16_t code);

// Converts code page 936 bytes to Big5 bytes of the same length: every GB2312 pair through
// the table, single bytes unchanged, other double-byte characters of code page 936 copied
// unchanged as one unit. Never reads past the input.
std::string Gb2312ToBig5(std::string_view gbk);

} // namespace lang
