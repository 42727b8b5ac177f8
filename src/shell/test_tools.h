// The service and test tools of the main window without widgets: the CRC check and set-up
// of a frame text ("CheckCRC", "SetupCRC"), the signing probes, the JSON probe, the order
// number and transaction number of the test push of a paid order, and the 16 output bytes
// of the manual output push. Stateless; window thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/mach_table.h"

namespace shell {

// The hex text as bytes: blanks and line breaks dropped, pairs of hex digits; a digit pair
// that is not hex gives nothing (empty vector).
std::vector<uint8_t> hexTextBytes(const std::string &text);

// btnTestCRC32Click: "CRC OK " + the inverted flag (0 or 1), or "CRC Fail". A text of 32
// digits is a short controller-line frame placed from byte 3 on; a text shorter than 128
// digits is checked as a CRC block, a longer one by its CRC-32 tail over 64 bytes.
std::string CheckCrcText(const std::string &hexText);

// btnSetupCRCClick: "CRC=" + the four CRC bytes as 8 upper-case hex digits (first byte
// first); a text shorter than 128 digits gets the block CRC in bytes 12..15, a longer one
// the CRC-32 tail in bytes 60..63. "CRC Fail" when the text holds too few bytes.
std::string SetupCrcText(const std::string &hexText);

// RzButton5Click and Button1Click: the signatures the probes compute (nothing is shown).
std::string SignReplyProbe(const std::string &text);
std::string SignRequestProbe(int64_t unixNow);

// RzButton8Click: the lines the JSON probe adds to the debug log.
std::vector<std::string> JsonProbeLines();

// RzBtnPayOKClick: the order number (the remembered one when repeating and not empty,
// else the time as "yyyymmddhhnnsszzz") and the transaction number (its last 6 characters
// as hex; 0 when they are not hex).
std::string testPushOrderNo(bool repeat, const std::string &remembered, int64_t unixMs);
int32_t testPushTransNo(const std::string &orderNo);

// btnPushDevClick: the serials of the push list (comma-separated, blanks trimmed, empty
// entries skipped). chbPushAllClick: the serials of OnlineMqttDevices (every second entry,
// after each device id).
std::vector<std::string> testPushSerials(const std::string &listText);
std::vector<std::string> onlineSerials(const std::vector<std::string> &onlineMqttDevices);
// "0" + the text read as a number, as the push tools read their count fields (0 when it is
// not one).
int32_t testPushCount(const std::string &text);

// btnBoxOutClick: the slot's outputs with bytes 0 and 1 replaced.
core::ByteList16 boxOutBytes(const core::ByteList16 &current, uint8_t out1, uint8_t out2);

} // namespace shell
