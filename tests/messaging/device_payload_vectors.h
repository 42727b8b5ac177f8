// Byte vectors of the device channel tests. The frames carry their CRC-32 (Python zlib); the
// ciphertexts are "openssl enc -des-ecb -provider legacy -nopad -K <key>" of the wrapped
// plaintext 11 22 33 44 + frame + 55 66 77 88 (Uxa: 01 02 03 04 + frame + 05 06 07 08).
#pragma once

namespace mqtttest {

inline constexpr const char *KEY_V2 = "DAAB10552B53434A"; // DevicePayload/KeyV2, version 0
inline constexpr const char *KEY_V1 = "010927208619063B"; // DevicePayload/KeyV1, version 1

// Frame_V2, command 0, from device 12345678 (bytes 8..11), card bytes A1 B2 C3 D4 E5.
inline constexpr const char *V2_FRAME =
    "EC EC 40 05 00 00 00 01 12 34 56 78 01 00 00 00 00 03 00 FF 00 01 00 07 00 00 00 00 00 A1 B2 C3"
    "D4 E5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 A5 D2 4B 47";
inline constexpr const char *V2_CIPHER_KEY_V2 =
    "92 42 B1 7D 83 83 B3 B6 8D F7 A8 E9 C8 15 69 3B 6D EF 33 8E F2 1A 84 4C 72 DA CA A4 64 15 27 17"
    "D1 B1 4A 61 D2 F6 56 02 F6 16 C7 AF 29 0C 96 77 F6 16 C7 AF 29 0C 96 77 F6 16 C7 AF 29 0C 96 77"
    "90 B3 2C A3 08 E9 BD 7F";
inline constexpr const char *V2_CIPHER_KEY_V1 =
    "FC 6F 4A 43 85 8E BB 00 04 FE 39 4E 0B A9 A8 EE FC 93 D2 61 21 FF 84 AE D0 63 5A 50 93 25 04 EE"
    "92 6B 75 21 C3 0F 9C 78 0C 8C ED 04 63 A5 E2 50 0C 8C ED 04 63 A5 E2 50 0C 8C ED 04 63 A5 E2 50"
    "BA F8 BD 2D DC 0C D6 C1";

// Frame_Uxa, command 5, from device 0A0B0C0D, under KEY_V2.
inline constexpr const char *UXA_FRAME =
    "EE EE 40 01 00 00 00 00 0A 0B 0C 0D 01 00 00 00 00 03 00 FF 00 08 00 00 00 00 05 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 29 95 06 55";
inline constexpr const char *UXA_CIPHER_KEY_V2 =
    "5C 29 D6 CD EE 1F 39 5B 3D 30 5F 83 1D 1A C7 92 6D EF 33 8E F2 1A 84 4C 40 C7 55 6E C8 BF 09 B2"
    "F6 16 C7 AF 29 0C 96 77 F6 16 C7 AF 29 0C 96 77 F6 16 C7 AF 29 0C 96 77 F6 16 C7 AF 29 0C 96 77"
    "37 8B 51 72 2C 0C 16 FD";

// DeviceConfigBlock of "EEEE", "CDFCJNPM", "7391kbTR", "192.168.1.10", "1883", "heclekro",
// "brundlek" (Python, ASCII fields zero-padded).
inline constexpr const char *CONFIG_BLOCK =
    "45 45 45 45 43 44 46 43 4A 4E 50 4D 37 33 39 31 6B 62 54 52 00 00 00 00 31 39 32 2E 31 36 38 2E"
    "31 2E 31 30 00 00 00 00 00 00 00 00 31 38 38 33 68 65 63 6C 65 6B 72 6F 62 72 75 6E 64 6C 65 6B";

} // namespace mqtttest
