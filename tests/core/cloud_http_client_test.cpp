// Reply bodies decoded by the charset of their content type, code page 936 without one
// (GBK bytes from the published code page 936 table: 中 = D6 D0, 文 = CE C4).
#include <gtest/gtest.h>

#include "core/cloud_http_client.h"
#include "support/test_support.h"

// The parameter name matches in any case, and the value comes back in lower case, without quotes
// and cut at the next semicolon. In the multipart row the word charset belongs to the value of
// boundary, so nothing is found.
TEST(ContentTypeCharset, FindsTheParameter)
{
    struct Row
    {
        const char *contentType;
        const char *charset;
    } rows[] = {
        {"application/json", ""},
        {"application/json;charset=UTF-8", "utf-8"},
        {"application/json; Charset=\"GBK\"", "gbk"},
        {"text/html;charset=gb2312;q=1", "gb2312"},
        {"multipart/mixed; boundary=charset=x", ""},
        {"", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.contentType);
        EXPECT_EQ(core::contentTypeCharset(row.contentType), row.charset);
    }
}

// Expected texts are UTF-8. Read as code page 936, E4 B8 AD is one pair, E4 B8, which becomes E6
// B6 93, and a lead byte AD without a partner, which becomes a question mark (3F). With an unknown
// charset the byte E9 gives C3 A9, the same as under ISO-8859-1.
TEST(DecodeHttpBody, ByCharsetAndCodePage936WithoutOne)
{
    using testsupport::fromHex;
    struct Row
    {
        const char *name;
        // A std::string beside the plain pointers, as fromHex produces raw bytes.
        std::string body;
        const char *contentType;
        std::string text;
    } rows[] = {
        {"ascii without charset", "{\"s\":0}", "application/json", "{\"s\":0}"},
        {"utf-8 kept", fromHex("E4 B8 AD"), "application/json;charset=utf-8", fromHex("E4 B8 AD")},
        {"no charset reads code page 936", fromHex("D6 D0 CE C4"), "application/json", fromHex("E4 B8 AD E6 96 87")},
        {"no charset, UTF-8 bytes are not read as Chinese", fromHex("E4 B8 AD"), "application/json",
         fromHex("E6 B6 93 3F")},
        {"iso-8859-1 named", fromHex("E9"), "text/plain; charset=ISO-8859-1", fromHex("C3 A9")},
        {"gbk", fromHex("D6 D0 CE C4"), "application/json;charset=GBK", fromHex("E4 B8 AD E6 96 87")},
        {"gb2312", fromHex("D6 D0"), "application/json;charset=gb2312", fromHex("E4 B8 AD")},
        {"truncated gbk", fromHex("41 D6"), "application/json;charset=GBK", "A?"},
        {"unknown charset", fromHex("E9"), "application/json;charset=x-none", fromHex("C3 A9")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Hex keeps a failure readable when the bytes are not valid text.
        EXPECT_EQ(testsupport::toSpacedHex(core::decodeHttpBody(row.body, row.contentType)),
                  testsupport::toSpacedHex(row.text));
    }
}
