// The DHCP client-message reader of the watch, over whatever an IPv4 packet socket may yield.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/printable_text.h"
#include "daemon/packet/dhcp_message.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> bytes(data, size);
    // The bytes are read both as the BOOTP message alone and as the IPv4 packet around one.
    for (const auto& message : {ParseDhcpClientMessage(bytes), ParseDhcpClientPacket(bytes)}) {
        if (!message) {
            continue;
        }
        NODULEX_FUZZ_CHECK(message->type == kDhcpDiscover || message->type == kDhcpRequest ||
                           message->type == kDhcpInform);
        // The texts are printable and bounded: a byte taken becomes at most one two-byte
        // character.
        for (const std::string* text : {&message->hostName, &message->vendorClass}) {
            NODULEX_FUZZ_CHECK(IsPrintableUtf8(*text));
            NODULEX_FUZZ_CHECK(text->size() <= 2 * kMaxDhcpTextBytes);
        }
        const uint32_t claimed = ClaimedAddress(*message);
        NODULEX_FUZZ_CHECK(claimed == 0 || claimed == message->clientIp ||
                           claimed == message->requestedIp);
    }
    // The message read alone never needs more than the bytes given.
    if (size >= 240) {
        NODULEX_FUZZ_CHECK(!ParseDhcpClientMessage(bytes.first(239)));
    }
    return 0;
}
