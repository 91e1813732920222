// The ping sweep's reading of a raw-socket datagram (IPv4 header included): whether it answers
// our echo request, and from whom.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/icmp_echo.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::size_t kMinIpHeaderSize = 20;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr uint8_t kHeaderWordsMask = 0x0f;
constexpr std::size_t kHeaderWordSize = 4;
constexpr char kRecordedProbe[] = "10.77.0.10";  // the address the checked-in replies came from

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> datagram(data, size);
    const uint32_t source = DatagramSource(datagram);
    if (size < kMinIpHeaderSize) {
        NODULEX_FUZZ_CHECK(source == 0);
    }

    for (const uint32_t probed : {source, inet_addr(kRecordedProbe)}) {
        if (!IsEchoReplyFor(datagram, probed)) {
            continue;
        }
        // Only the probed address answers, and only with a whole ICMP header behind the IP one.
        NODULEX_FUZZ_CHECK(probed == source);
        NODULEX_FUZZ_CHECK(!IsEchoReplyFor(datagram, ~probed));
        const std::size_t headerSize = (data[0] & kHeaderWordsMask) * kHeaderWordSize;
        NODULEX_FUZZ_CHECK(size >= headerSize + kIcmpHeaderSize);
        NODULEX_FUZZ_CHECK(
            !IsEchoReplyFor(datagram.first(headerSize + kIcmpHeaderSize - 1), probed));
    }

    // A message followed by its own checksum sums to zero, as every ICMP message does.
    if (size % 2 == 0) {
        const uint16_t checksum = InternetChecksum(datagram);
        std::vector<uint8_t> withChecksum(datagram.begin(), datagram.end());
        withChecksum.push_back(static_cast<uint8_t>(checksum >> 8));
        withChecksum.push_back(static_cast<uint8_t>(checksum & 0xff));
        NODULEX_FUZZ_CHECK(InternetChecksum(withChecksum) == 0);
    }
    return 0;
}
