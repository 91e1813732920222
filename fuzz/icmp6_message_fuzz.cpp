// The IPv6 neighbour search's reading of a received ICMPv6 message (no IPv6 header), as from a
// link-local router (hop limit 255) and as from a global address one hop away.
#include <cstddef>
#include <cstdint>
#include <span>

#include "daemon/ipv6/icmp6_message.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr Ipv6Address kLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ipv6Address kGlobal = {0xfd, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr std::size_t kIcmp6HeaderSize = 8;
constexpr std::size_t kRouterAdvertisementSize = 16;

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    using Kind = Icmp6Heard::Kind;
    const std::span<const uint8_t> message(data, size);
    for (const Icmp6Origin& origin : {Icmp6Origin{kLinkLocal, 255}, Icmp6Origin{kGlobal, 64}}) {
        const Icmp6Heard heard = ReadIcmp6Message(message, origin);
        NODULEX_FUZZ_CHECK(heard.kind == Kind::kOther || size >= kIcmp6HeaderSize);
        NODULEX_FUZZ_CHECK(!heard.mac || heard.kind == Kind::kRouterAdvertisement);
        if (heard.kind == Kind::kRouterAdvertisement) {
            // Only a router of this link, in a message with its whole fixed part.
            NODULEX_FUZZ_CHECK(origin.hopLimit == 255 && IsLinkLocal(origin.source));
            NODULEX_FUZZ_CHECK(size >= kRouterAdvertisementSize && data[0] == 134);
        }
        if (heard.kind == Kind::kEchoReply) {
            NODULEX_FUZZ_CHECK(data[0] == 129 && data[1] == 0);
            // The same reply cut inside its header is none.
            NODULEX_FUZZ_CHECK(ReadIcmp6Message(message.first(kIcmp6HeaderSize - 1), origin).kind ==
                               Kind::kOther);
        }
    }
    return 0;
}
