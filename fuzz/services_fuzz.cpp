// The reader of a "services" file's text: the daemon's port names, and a name taken from the
// input, looked up for both protocols.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/services.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr const char* kNames[] = {"NodulexC", "NodulexV", "http"};
constexpr const char* kProtocols[] = {"tcp", "udp"};
constexpr uint16_t kFirstLinePort = 65535;
// Characters that end a service name in the file; a name holding one cannot be written there.
constexpr std::string_view kNameEnds = std::string_view(" \t\n\v\f\r#\0", 8);

void CheckLookUp(const std::string& text, const std::string& name, const std::string& protocol) {
    const std::optional<uint16_t> port = FindServiceInText(text, name, protocol);
    NODULEX_FUZZ_CHECK(!port || *port != 0);
    if (name.empty() || name.find_first_of(kNameEnds) != std::string::npos ||
        protocol.find_first_of(kNameEnds) != std::string::npos) {
        return;
    }
    // The first line that names the service decides.
    const std::string first =
        name + " " + std::to_string(kFirstLinePort) + "/" + protocol + "\n" + text;
    NODULEX_FUZZ_CHECK(FindServiceInText(first, name, protocol) == kFirstLinePort);
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string text(fuzz::AsText({data, size}));
    // The first word of the text, which in a services file is a service's name.
    const std::size_t start = text.find_first_not_of(kNameEnds);
    const std::string own = start == std::string::npos
                                ? std::string()
                                : text.substr(start, text.find_first_of(kNameEnds, start) - start);
    for (const char* protocol : kProtocols) {
        for (const char* name : kNames) {
            CheckLookUp(text, name, protocol);
        }
        CheckLookUp(text, own, protocol);
    }
    return 0;
}
