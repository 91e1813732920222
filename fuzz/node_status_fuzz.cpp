// The NODE STATUS RESPONSE parser over a received UDP datagram, and the choice of a host's
// unique name from the names it lists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daemon/netbios/node_status.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::size_t kNameCountOffset = 56;  // the record's count of names
constexpr std::size_t kNameLength = kNetbiosNameFieldSize - 1;
constexpr uint8_t kSuffixes[] = {kWorkstationSuffix, kServerSuffix};

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < ' ' || byte == 0x7f;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> datagram(data, size);
    const std::optional<NodeStatus> status = ParseNodeStatusResponse(datagram);
    if (!status) {
        return 0;
    }
    NODULEX_FUZZ_CHECK(IsPositiveResponse(datagram, kQuestionTypeNbstat, kNameCountOffset + 1));
    NODULEX_FUZZ_CHECK(status->names.size() == datagram[kNameCountOffset]);
    for (const NodeName& entry : status->names) {
        // No name can break a report line or carry the writer's padding.
        NODULEX_FUZZ_CHECK(entry.name.size() <= kNameLength);
        NODULEX_FUZZ_CHECK(std::none_of(entry.name.begin(), entry.name.end(), IsControl));
        NODULEX_FUZZ_CHECK(entry.name.empty() || entry.name.back() != ' ');
    }
    for (const uint8_t suffix : kSuffixes) {
        const std::string unique = UniqueName(*status, suffix);
        if (unique.empty()) {
            continue;
        }
        NODULEX_FUZZ_CHECK(
            std::any_of(status->names.begin(), status->names.end(), [&](const NodeName& entry) {
                return entry.name == unique && IsUsableUniqueName(entry, suffix);
            }));
    }
    return 0;
}
