#!/usr/bin/env python3
"""Generates gb2312_big5_table.cpp, the GB2312-to-Big5 table Gb2312ToBig5Table.

Sources: OpenCC's character-level simplified-to-traditional mapping (the `opencc`
command with s2t.json, then s2tw.json for the Taiwan variant of a form that Big5
lacks) and Python's Big5 codecs: 'big5' for hanzi, 'cp950' for symbols and
'big5hkscs' for the ETEN extension codes (kana, double-line box drawing).
The fixed choices below are applied on top, and the run fails unless every
count comes out exact. Deterministic: run it again and the output is the same.

    gen_gb2312_big5_table.py --output src/lang/gb2312_big5_table.cpp
"""

import argparse
import subprocess
import sys
import unicodedata

BLANK = 0x2020
ROWS = range(0xA1, 0xF8)  # 87 rows
COLS = range(0xA1, 0xFF)  # 94 cells a row
CELL_COUNT = 87 * 94

# Counts the table must meet.
EXPECTED = {
    "blank": 1248,
    "blank_unassigned": 733,
    "blank_cyrillic": 66,
    "blank_symbol": 150,
    "blank_hanzi_level1": 8,
    "blank_hanzi_level2": 291,
    "mapped_hanzi": 6464,
    "mapped_symbol": 466,
    "hiragana": 83,
    "katakana": 86,
}

# --- fixed choices for symbols ------------------------------------------------

# Symbols that get no counterpart although Big5 has the same symbol or one like it.
SYMBOL_BLANK = {
    0xA1A1: "\u3000",  # ideographic space
    0xA1A8: "〃",
    0xA1AD: "…",
    0xA3FE: "￣",
    0xA6B0: "Π",  # the capitals stay blank; ∏ and ∑ of row A1 take their codes
    0xA6B2: "Σ",
}

# Symbols without the same symbol in Big5 that take a look-alike.
SYMBOL_LOOKALIKE = {
    0xA1A4: ("・", 0xA150),  # ·
    0xA1AA: ("―", 0xA158),  # —
    0xA1AC: ("‖", 0xA1FC),  # ∥
    0xA1C3: ("∶", 0xA14A),  # ︰
    0xA1C4: ("∧", 0xA173),  # ︿
    0xA1C5: ("∨", 0xA174),  # ﹀
    0xA1C6: ("∑", 0xA355),  # Σ
    0xA1C7: ("∏", 0xA353),  # Π
    0xA1D0: ("⌒", 0xA15F),  # ︵
    0xA1D7: ("∽", 0xA1E3),  # ∼
    0xA1DC: ("≤", 0xA1D8),  # ≦
    0xA1DD: ("≥", 0xA1D9),  # ≧
    0xA1E5: ("″", 0xA1AA),  # 〞
    0xA3E0: ("｀", 0xA1AB),  # ‵
}

# Standard Big5 symbol area; a symbol encoded outside it (the ETEN user area
# C6A1-C8FE: circled numbers, Cyrillic, ...) has no counterpart.
BIG5_SYMBOL_AREA = (0xA140, 0xA3BF)
# ETEN double-line box pieces.
BIG5_DOUBLE_BOX = (0xF9DD, 0xF9F9)

# --- fixed choices for hanzi --------------------------------------------------

# One of several traditional forms.
HANZI_CHOICE = [
    ("发", 0xB7A2, "發", 0xB56F), ("后", 0xBAF3, "後", 0xABE1), ("里", 0xC0EF, "裡", 0xB8CC),
    ("干", 0xB8C9, "干", 0xA47A), ("面", 0xC3E6, "面", 0xADB1), ("只", 0xD6BB, "隻", 0xB0A6),
    ("台", 0xCCA8, "臺", 0xBB4F), ("系", 0xCFB5, "繫", 0xC3B4), ("准", 0xD7BC, "準", 0xB7C7),
    ("松", 0xCBC9, "松", 0xAA51), ("历", 0xC0FA, "歷", 0xBEFA), ("钟", 0xD6D3, "鐘", 0xC4C1),
    ("复", 0xB8B4, "復", 0xB45F), ("冲", 0xB3E5, "衝", 0xBDC4), ("斗", 0xB6B7, "鬥", 0xB0AB),
    ("获", 0xBBF1, "獲", 0xC0F2), ("制", 0xD6C6, "制", 0xA8EE), ("才", 0xB2C5, "纔", 0xC5D7),
    ("汇", 0xBBE3, "彙", 0xB74A), ("游", 0xD3CE, "遊", 0xB943), ("于", 0xD3DA, "於", 0xA9F3),
    ("余", 0xD3E0, "餘", 0xBE6C), ("脏", 0xD4E0, "髒", 0xC5BC), ("征", 0xD5F7, "征", 0xA9BA),
    ("象", 0xCFF3, "像", 0xB9B3), ("着", 0xD7C5, "著", 0xB5DB), ("叁", 0xC8FE, "參", 0xB0D1),
]

# Forms that OpenCC gives outside Big5 while Big5 holds a usual variant.
HANZI_VARIANT = {
    "硷": "鹼",  # OpenCC: 礆
    "墒": "墑",  # OpenCC keeps 墒
}

# First-level hanzi without counterpart.
HANZI_BLANK_LEVEL1 = "硅挎傈酶钎酞锨锗"

# Second-level hanzi without counterpart besides those whose OpenCC form has no
# Big5 code (radicals written as characters, rare chemistry characters, ...):
# the fish and bird names and rare chemical elements whose traditional forms
# come last in Big5's less-common block (the heaviest forms).
HANZI_BLANK_LEVEL2 = (
    "铹镄镤镧镨镱鸫鸬鸷鹂鹇鹎鹕鹗鹜鹣鹨鹩鹪鹫鹬鲇鲚鲞鲟鲡鲣"
    "鲥鲦鲰鲱鲲鲵鲶鲻鲽鳆鳇鳌鳎鳐鳓鳕鳟鳢鹘"
)

# Big5 hanzi areas (common and less-common), without the ETEN additions.
BIG5_HANZI_AREAS = ((0xA440, 0xC67E), (0xC940, 0xF9D5))


def fail(message):
    sys.exit("gen_gb2312_big5_table: " + message)


def gb_char(code):
    try:
        return bytes([code >> 8, code & 0xFF]).decode("gb2312")
    except UnicodeDecodeError:
        return None


def big5_code(ch, codec):
    try:
        raw = ch.encode(codec)
    except UnicodeEncodeError:
        return None
    return (raw[0] << 8) | raw[1] if len(raw) == 2 else None


def in_area(code, areas):
    return code is not None and any(lo <= code <= hi for lo, hi in areas)


def opencc(config, chars):
    text = "".join(c + "\n" for c in chars)
    result = subprocess.run(["opencc", "-c", config], input=text.encode("utf-8"),
                            stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("utf-8").split("\n")[: len(chars)]
    if len(lines) != len(chars) or any(len(x) != 1 for x in lines):
        fail("opencc -c %s did not answer one character a line" % config)
    return dict(zip(chars, lines))


def double_box_codes():
    """The ETEN double-line pieces F9DD-F9F9 by character."""
    codes = {}
    for code in range(BIG5_DOUBLE_BOX[0], BIG5_DOUBLE_BOX[1] + 1):
        ch = bytes([code >> 8, code & 0xFF]).decode("big5hkscs")
        codes.setdefault(ch, code)
    return codes


def box_entry(ch, doubles):
    """Light pieces to Big5's own box codes; heavy pieces (also half heavy, when
    every line of one direction has one weight) to the double-line codes."""
    name = unicodedata.name(ch)
    if "HEAVY" not in name:
        code = big5_code(ch, "cp950")
        return code if in_area(code, [BIG5_SYMBOL_AREA]) else None
    try:
        double = unicodedata.lookup(name.replace("LIGHT", "SINGLE").replace("HEAVY", "DOUBLE"))
    except KeyError:
        return None  # e.g. UP HEAVY AND DOWN LIGHT: no double-line piece
    return doubles.get(double)


def build():
    table = [BLANK] * CELL_COUNT
    kind = [""] * CELL_COUNT  # what each cell is, for the counts
    doubles = double_box_codes()

    cells = []
    for lead in ROWS:
        for trail in COLS:
            code = (lead << 8) | trail
            cells.append((code, gb_char(code)))

    hanzi = [ch for code, ch in cells if ch and code >= 0xB0A1]
    s2t = opencc("s2t.json", hanzi)
    s2tw = opencc("s2tw.json", hanzi)
    choice = {gb: (simp, trad, b5) for simp, gb, trad, b5 in HANZI_CHOICE}
    blank_hanzi = set(HANZI_BLANK_LEVEL1) | set(HANZI_BLANK_LEVEL2)
    if len(blank_hanzi) != len(HANZI_BLANK_LEVEL1) + len(HANZI_BLANK_LEVEL2):
        fail("a hanzi is listed twice as blank")

    for index, (code, ch) in enumerate(cells):
        lead = code >> 8
        if ch is None:
            kind[index] = "unassigned"
            continue
        if lead == 0xA7:
            kind[index] = "cyrillic"
            continue
        entry = None
        if lead >= 0xB0:
            kind[index] = "hanzi1" if lead < 0xD8 else "hanzi2"
            if code in choice:
                simp, trad, entry = choice[code]
                if simp != ch or big5_code(trad, "big5") != entry:
                    fail("choice %04X %s/%s does not hold" % (code, simp, trad))
            elif ch in blank_hanzi:
                entry = None
            else:
                forms = [HANZI_VARIANT.get(ch), s2t[ch], s2tw[ch], ch]
                for form in forms:
                    if form and in_area(big5_code(form, "big5"), BIG5_HANZI_AREAS):
                        entry = big5_code(form, "big5")
                        break
        else:
            kind[index] = "symbol"
            if code in SYMBOL_BLANK:
                if SYMBOL_BLANK[code] != ch:
                    fail("blank symbol %04X is %s" % (code, ch))
            elif code in SYMBOL_LOOKALIKE:
                sym, entry = SYMBOL_LOOKALIKE[code]
                if sym != ch:
                    fail("look-alike %04X is %s" % (code, ch))
            elif lead in (0xA4, 0xA5):
                entry = big5_code(ch, "big5hkscs")  # ETEN kana
                kind[index] = "hiragana" if lead == 0xA4 else "katakana"
            elif lead == 0xA9:
                entry = box_entry(ch, doubles)
            else:
                code5 = big5_code(ch, "cp950")
                entry = code5 if in_area(code5, [BIG5_SYMBOL_AREA]) else None
        if entry is not None:
            table[index] = entry

    for simp in HANZI_VARIANT:
        if simp in blank_hanzi:
            fail("variant %s is also blank" % simp)
    return table, kind


def count(table, kind):
    c = {k: 0 for k in EXPECTED}
    for entry, k in zip(table, kind):
        blank = entry == BLANK
        c["blank"] += blank
        if k == "unassigned":
            c["blank_unassigned"] += 1
            if not blank:
                fail("an unassigned cell has an entry")
        elif k == "cyrillic":
            c["blank_cyrillic"] += 1
        elif k in ("symbol", "hiragana", "katakana"):
            c["blank_symbol" if blank else "mapped_symbol"] += 1
            if k in ("hiragana", "katakana") and not blank:
                c[k] += 1
        elif k == "hanzi1":
            c["blank_hanzi_level1" if blank else "mapped_hanzi"] += 1
        elif k == "hanzi2":
            c["blank_hanzi_level2" if blank else "mapped_hanzi"] += 1
    return c


def render(table):
    out = [
        "// GENERATED by gen_gb2312_big5_table.py from OpenCC (s2t, s2tw) and the Big5 codecs; do not edit.",
        "// Gb2312ToBig5Table: the Big5 code of the traditional form of each GB2312 cell A1A1-F7FE,",
        "// 0x2020 where there is none. Constant data, readable from any thread.",
        '#include "lang/gb2312_big5.h"',
        "",
        "namespace lang {",
        "",
        "// clang-format off",
        "const std::array<uint16_t, GB2312_CELL_COUNT> Gb2312ToBig5Table = {{",
    ]
    for r, lead in enumerate(ROWS):
        out.append("    // %02X" % lead)
        row = table[r * 94 : (r + 1) * 94]
        for i in range(0, 94, 16):
            out.append("    " + "".join("0x%04X," % v for v in row[i : i + 16]))
    out += ["}};", "// clang-format on", "", "} // namespace lang", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True, help="path of gb2312_big5_table.cpp")
    args = parser.parse_args()

    table, kind = build()
    counts = count(table, kind)
    for key, want in EXPECTED.items():
        print("%-20s %5d%s" % (key, counts[key], "" if counts[key] == want else "  (want %d)" % want))
    wrong = [k for k, want in EXPECTED.items() if counts[k] != want]
    if wrong:
        fail("counts off: " + ", ".join(wrong))
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(render(table))
    print("wrote", args.output)


if __name__ == "__main__":
    main()
