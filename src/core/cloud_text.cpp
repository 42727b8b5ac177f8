/*
 * Converts texts between UTF-8 and GBK through the lang converters; the round trip and the Base64
 * form both start from the same ToCloudText bytes.
 */
#include "core/cloud_text.h"

#include "core/base64.h"
#include "lang/codepage.h"

namespace core {

std::string ToCloudText(std::string_view utf8)
{
    return lang::utf8ToGbk(utf8);
}

std::string FromCloudText(std::string_view gbk)
{
    return lang::gbkToUtf8(gbk);
}

std::string AsCloudReadsIt(std::string_view utf8)
{
    return FromCloudText(ToCloudText(utf8));
}

std::string CloudBase64(std::string_view utf8)
{
    return Base64Encode(ToCloudText(utf8));
}

} // namespace core
