/*
 * Checks how a posted form body becomes the gateway's fields, by direct calls and without a
 * process or a socket. FindFormValue picks and decodes one value, ParseGatewayForm gives either
 * the first fault or the whole form, and PortNumber and RequestBodyLimit turn texts into numbers.
 * The expected messages and limits are written out here, so a change to one of them has to be made
 * in both places. The tests share no state and can run in any order.
 */
#include "gateway/form_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/cgi_request.h"

namespace nodulex {
namespace {

TEST(FindFormValue, FirstOccurrenceAnywhereUpToTheNextAmpersand) {
    EXPECT_EQ(FindFormValue("a=1&ParmIP=x&ParmIP=y", "ParmIP=", 15), "x");
    // A plain substring search: a longer name that ends the same way is found too.
    EXPECT_EQ(FindFormValue("XParmIP=z&ParmIP=y", "ParmIP=", 15), "z");
    // A name with nothing after it gives an empty string, a name that is not there gives
    // std::nullopt. The form check needs the difference for its two messages, "parameter is
    // absent" and "address is absent".
    EXPECT_EQ(FindFormValue("ParmIP=", "ParmIP=", 15), "");
    EXPECT_EQ(FindFormValue("ParmIP", "ParmIP=", 15), std::nullopt);
}

TEST(FindFormValue, LimitAppliesToTheDecodedValue) {
    EXPECT_EQ(FindFormValue("ParmPort=123456", "ParmPort=", 5), "12345");
    EXPECT_EQ(FindFormValue("ParmIP=a-host-name-of-twenty", "ParmIP=", 15), "a-host-name-of-");
    // Fifteen characters that arrive as 45: all of them are kept.
    std::string encoded;
    for (int i = 0; i < 15; ++i) {
        encoded += "%26";
    }
    // The sixteenth %26 is over the limit and dropped. An encoded ampersand does not end the value
    // either, so the end is looked for before decoding.
    EXPECT_EQ(FindFormValue("ParmViewPass=" + encoded + "%26", "ParmViewPass=", 15),
              std::string(15, '&'));
}

TEST(ParseGatewayForm, ChecksTheFieldsInOrder) {
    struct Case {
        std::string body;
        std::string error;
    };
    // The bodies with two faults show the order: address, port, VIEW password, RUN password. An
    // address that decodes to a leading zero byte counts as empty, while bytes above 127, a space
    // and a tilde are allowed in a password.
    const Case cases[] = {
        {"ParmPort=1&ParmViewPass=&ParmRunPass=", "ParmIP parameter is absent."},
        {"ParmIP=&ParmPort=1&ParmViewPass=&ParmRunPass=", "IP address is absent."},
        {"ParmIP=%00x&ParmPort=1&ParmViewPass=&ParmRunPass=", "IP address is absent."},
        {"ParmIP=h&ParmViewPass=&ParmRunPass=", "ParmPort parameter is absent."},
        {"ParmIP=h&ParmPort=&ParmViewPass=&ParmRunPass=", "Port number is absent."},
        {"ParmIP=h&ParmPort=1&ParmRunPass=", "ParmViewPass parameter is absent."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=", "ParmRunPass parameter is absent."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=&ParmRunPass=", ""},
        // A password with a control character is never sent, and the page says why: the field
        // is there. It is told before a later field is looked for.
        {"ParmIP=h&ParmPort=1&ParmViewPass=a%0D%0Ab",
         "ParmViewPass parameter holds a control character."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=&ParmRunPass=%7F",
         "ParmRunPass parameter holds a control character."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=%00&ParmRunPass=",
         "ParmViewPass parameter holds a control character."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=a%09&ParmRunPass=b%1B",
         "ParmViewPass parameter holds a control character."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=%C3%A9+~&ParmRunPass=%20", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseGatewayForm(c.body).error, c.error) << c.body;
    }
}

TEST(ParseGatewayForm, KeepsDecodedValuesAndSeesRunAnywhere) {
    // The fields stand in reverse order here, since each is looked up by name.
    const FormOutcome outcome = ParseGatewayForm(
        "ParmRunPass=r+1%26&ParmViewPass=&ParmPort=7651&ParmIP=10.0.0.7&Button=Run");
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.form.address, "10.0.0.7");
    EXPECT_EQ(outcome.form.port, "7651");
    EXPECT_EQ(outcome.form.viewPassword, "");
    EXPECT_EQ(outcome.form.runPassword, "r 1&");
    EXPECT_TRUE(outcome.form.run);
    EXPECT_FALSE(
        ParseGatewayForm("ParmIP=h&ParmPort=1&ParmViewPass=&ParmRunPass=&Button=View").form.run);
}

TEST(PortNumber, LowSixteenBitsOfTheDecimalValue) {
    struct Case {
        std::string text;
        uint16_t port;
    };
    // 99999 - 65536 = 34463, and -1 wraps to 65535. Leading blanks are skipped and reading stops
    // at the first character that is no digit, so " 80x" is 80 and "abc" is 0.
    const Case cases[] = {
        {"7651", 7651},   {"65535", 65535}, {"65536", 0}, {"65537", 1},
        {"99999", 34463}, {"-1", 65535},    {"abc", 0},   {" 80x", 80},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortNumber(c.text), c.port) << c.text;
    }
}

TEST(RequestBodyLimit, ContentLengthUpToTheBodyLimit) {
    EXPECT_EQ(RequestBodyLimit("60"), 60u);
    EXPECT_EQ(RequestBodyLimit("127"), 127u);
    EXPECT_EQ(RequestBodyLimit("128"), 127u);
    // Too large for 64 bits: the result must stay at the limit and not wrap to some small number.
    EXPECT_EQ(RequestBodyLimit("99999999999999999999"), 127u);
    EXPECT_EQ(RequestBodyLimit("0"), 0u);
    EXPECT_EQ(RequestBodyLimit("-5"), 0u);
    EXPECT_EQ(RequestBodyLimit(""), 0u);
    EXPECT_EQ(RequestBodyLimit("x"), 0u);
}

}  // namespace
}  // namespace nodulex
