// The SMB configuration reader over smb.conf text, the workstation it names and the other
// domains whose servers are listed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/limits.h"
#include "daemon/domain_listing.h"
#include "daemon/netbios/smb_config.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kHostNames[] = {"scanner.nodulex.test", "", "a-very-long-host-name-x.y"};

// A value as written: one logical line, its outer blanks removed.
void CheckValue(const std::optional<std::string>& value) {
    if (!value) {
        return;
    }
    NODULEX_FUZZ_CHECK(value->find('\n') == std::string::npos);
    NODULEX_FUZZ_CHECK(value->empty() || (kBlanks.find(value->front()) == std::string_view::npos &&
                                          kBlanks.find(value->back()) == std::string_view::npos));
}

bool HasLowerCase(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const SmbGlobals globals = ParseSmbConfig(fuzz::AsText({data, size}));
    CheckValue(globals.netbiosName);
    CheckValue(globals.workgroup);
    CheckValue(globals.otherDomains);
    for (const std::string_view hostName : kHostNames) {
        const WorkstationInfo info = WorkstationFromConfig(globals, hostName);
        NODULEX_FUZZ_CHECK(info.computerName.size() <= kMaxComputerNameLength);
        NODULEX_FUZZ_CHECK(!info.logonDomain.empty() &&
                           info.logonDomain.size() <= kMaxComputerNameLength);
        NODULEX_FUZZ_CHECK(!HasLowerCase(info.computerName) && !HasLowerCase(info.logonDomain) &&
                           !HasLowerCase(info.otherDomains));
        // The other domains are asked one by one, each by a name the name service can carry.
        for (const std::string& domain : SplitOtherDomains(info.otherDomains)) {
            NODULEX_FUZZ_CHECK(domain.size() <= kMaxComputerNameLength);
            NODULEX_FUZZ_CHECK(domain.find(' ') == std::string::npos);
        }
    }
    return 0;
}
