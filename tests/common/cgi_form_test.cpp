/*
 * Checks the decoding and encoding of CGI form text and its splitting into fields. Splitting comes
 * before decoding, so an encoded "&" or "=" stays data within its name or value.
 */
#include "common/cgi_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex {
namespace {

TEST(DecodeFormValue, DecodesPlusAndPercentSequences) {
    struct Case {
        std::string raw, decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a+b", "a b"},
        {"%41%62%2b%20", "Ab+ "},
        {"%26%25%3D%22", "&%=\""},
        {"%e4%C3", "\xe4\xc3"},
        // Not an escape: kept as it arrived.
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        // A decoded NUL ends the value.
        {"ab%00cd", "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeFormValue(c.raw), c.decoded) << c.raw;
    }
    // DecodeFormBytes keeps the NUL at which DecodeFormValue stops. The expected string needs its
    // length of 5, or it would end at the NUL too.
    EXPECT_EQ(DecodeFormBytes("ab%00cd"), std::string("ab\0cd", 5));
}

TEST(EncodeFormValue, DecodesBackToEveryByte) {
    EXPECT_EQ(EncodeFormValue("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(EncodeFormValue("x y&z=1+%"), "x+y%26z%3D1%2B%25");
    EXPECT_EQ(EncodeFormValue("<\"'>"), "%3C%22%27%3E");
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // The round trip must use DecodeFormBytes: the first byte is 0, at which DecodeFormValue would
    // end with an empty result.
    EXPECT_EQ(DecodeFormBytes(EncodeFormValue(every)), every);
}

TEST(SplitFormFields, NamesAndValuesInTheirOrderDecoded) {
    struct Case {
        std::string text;
        std::vector<FormField> fields;
    };
    // Empty pieces between "&" give no field, but a piece with an empty name or value does.
    // Repeated names stay separate, in order.
    const Case cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&b=x+y&a=2", {{"a", "1"}, {"b", "x y"}, {"a", "2"}}},
        {"flag&=v&e=", {{"flag", ""}, {"", "v"}, {"e", ""}}},
        // Only the first "=" separates; what is encoded stays in its part.
        {"q=a=b&n%3Dm=%26", {{"q", "a=b"}, {"n=m", "&"}}},
        {"s=%00x", {{"s", std::string("\0x", 2)}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitFormFields(c.text), c.fields) << c.text;
    }
}

}  // namespace
}  // namespace nodulex
