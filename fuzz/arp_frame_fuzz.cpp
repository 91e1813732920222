// The ARP packet reader of the sweep's capture, over whatever a packet socket may yield.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/packet/arp_frame.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> bytes(data, size);
    const auto frame = ParseArpFrame(bytes);
    if (!frame) {
        return 0;
    }
    // Only a whole packet is read, and the bytes after it change nothing.
    NODULEX_FUZZ_CHECK(size >= kArpPacketSize);
    NODULEX_FUZZ_CHECK(!ParseArpFrame(bytes.first(kArpPacketSize - 1)));
    NODULEX_FUZZ_CHECK(ParseArpFrame(bytes.first(kArpPacketSize)) == frame);
    // Built again it reads the same; as the input's own bytes but for the hardware type, which
    // is always written as Ethernet's.
    const std::vector<uint8_t> built = BuildArpFrame(*frame);
    NODULEX_FUZZ_CHECK(built.size() == kArpPacketSize);
    NODULEX_FUZZ_CHECK(ParseArpFrame(built) == frame);
    NODULEX_FUZZ_CHECK(std::equal(built.begin() + 2, built.end(), bytes.begin() + 2));
    NODULEX_FUZZ_CHECK(IsGratuitous(*frame) == (frame->senderIp == frame->targetIp));
    return 0;
}
