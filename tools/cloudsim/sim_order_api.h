// The stand-in's order API ("/updateorderstatus", "/memberpayreturn", "/createposorder",
// "/payposorder", "/tovrang_ticket_use"), ticket service ("/inner/ticket/consumed",
// "/inner/ticket-consume-request", "/device/ticket-check") and partner endpoints
// ("//vip/GateManage", "//vip/Verifyintovoucher"). Each reads the body as code page 936
// (UTF-8 when it is not), checks the signature family of its API and records the result
// on the request. Handlers run under CloudSim's lock.
#pragma once

#include <string>

namespace cloudsim {

class CloudSim;

// The request signing key of the order and ticket APIs when the fixture names none
// ("request_sign_key").
inline constexpr const char *DEFAULT_REQUEST_SIGN_KEY = "4f1c9a7e2b6d8035c7e1a9f4b2d60e38";

// The object-signer digest: the object's members without "sign", written compactly in
// case-insensitive name order ("/" as "\/"), the braces and outer quotes dropped,
// quote-colon-quote to "=", quote-comma-quote to "&", "&key=" + key, each non-ASCII
// character as "?", MD5.
std::string objectSignerDigest(const std::string &bodyText, const std::string &key);

// Code page 936 bytes to UTF-8; nullopt-like empty flag when they do not decode.
bool decodeGbk(const std::string &bytes, std::string &utf8);

void registerOrderApiHandlers(CloudSim &sim);

} // namespace cloudsim
