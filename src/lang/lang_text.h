// Language kinds and the choice of a text from a simplified/English pair: GetLangKind,
// GetLangKindEx, SelectLangText, LangText, LangTextEx, UiCodePage, ReaderCodePage, and the
// device-edge forms that give the chosen text as code page 936 or Big5 bytes.
// Texts are UTF-8; kind 3 is always derived from the simplified text through Gb2312ToBig5.
// UiCodePage and ReaderCodePage are plain globals written on the window thread; the choosers
// themselves keep no other state than the system kind of SelectLangText (atomic).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lang {

// Language kinds.
constexpr int32_t LANG_KIND_NONE = 0; // the device gives no language
constexpr int32_t LANG_KIND_ENGLISH = 1;
constexpr int32_t LANG_KIND_SIMPLIFIED = 2;
constexpr int32_t LANG_KIND_TRADITIONAL = 3;

// Windows language identifiers that the kinds know.
constexpr int32_t LANGID_ENGLISH_US = 1033;
constexpr int32_t LANGID_CHINESE_PRC = 2052;
constexpr int32_t LANGID_CHINESE_TAIWAN = 1028;
constexpr int32_t LANGID_CHINESE_HONGKONG = 3076;
constexpr int32_t LANGID_CHINESE_SINGAPORE = 4100;
constexpr int32_t LANGID_CHINESE_MACAO = 5124;

// Operator-interface and device-text languages as code pages: 0 system language, 437 English,
// 936 simplified, 950 traditional. 0 until the settings file is read.
extern int32_t UiCodePage;
extern int32_t ReaderCodePage;

// 0 = the system's default language. 2052 gives 2; 1028, 3076, 4100 give 3; all else 1.
int32_t GetLangKind(int32_t langId);
// Also takes the code pages 936 (kind 2) and 950 (kind 3); 0 = the system's default language.
int32_t GetLangKindEx(int32_t codePageOrLangId);

// System language, fixed at the first call for the whole run. Kind 1 gives the English text
// even when it is empty.
std::string SelectLangText(const std::string &simplified, const std::string &english);
// Language from UiCodePage at every call; an empty English text falls back to the simplified.
std::string LangText(const std::string &simplified, const std::string &english);
// Kind as given (0: from ReaderCodePage); kinds outside 1..3 give the English text; an empty
// English text falls back to the simplified.
std::string LangTextEx(int32_t kind, const std::string &simplified, const std::string &english);

// LangTextEx for a device display: code page 936 bytes, for kind 3 the Big5 bytes from
// Gb2312ToBig5 (as many bytes as the simplified text has in code page 936).
std::string LangTextExBytes(int32_t kind, const std::string &simplified, const std::string &english);
// A text of a device or shop record for a device of language lang: code page 936 bytes,
// converted by Gb2312ToBig5 only when lang is 3.
std::string deviceTextBytes(int32_t lang, const std::string &text);

// The traditional form of a simplified text, as UTF-8: each GB2312 character through the table,
// a cell without counterpart as two blanks; other characters keep their form.
std::string simplifiedToTraditional(std::string_view simplified);

// The system's default language identifier, from the locale (LC_ALL, else LC_MESSAGES, else
// LANG, the first that is set and not empty), as a Windows language identifier.
int32_t systemDefaultLangId();
// Maps a locale name ("zh_CN.UTF-8", "zh_Hant_HK", "en_US", "C") to a Windows language
// identifier: the five Chinese regions to their identifiers, everything else to 1033.
int32_t langIdFromLocaleName(std::string_view localeName);

// Test seams: a fixed system language identifier (0 returns to the locale), and a reset of the
// system kind that SelectLangText otherwise keeps for the run.
void setSystemLangIdForTest(int32_t langId);
void resetSelectLangKindForTest();

} // namespace lang
