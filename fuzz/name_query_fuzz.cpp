// The NAME QUERY RESPONSE parsers over a received UDP datagram: the positive-answer test, the
// first address, the decoded name of the answer, and the whole answer record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "daemon/netbios/name_query.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::size_t kEncodedNameOffset = 13;  // after the header and the name's length byte
constexpr std::size_t kEncodedNameLength = 2 * kNetbiosNameFieldSize;

bool IsControlOrSpace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> datagram(data, size);

    const std::string name = DecodeAnswerName(datagram);
    NODULEX_FUZZ_CHECK(name.size() <= kNetbiosNameFieldSize);
    NODULEX_FUZZ_CHECK(std::none_of(name.begin(), name.end(), IsControlOrSpace));

    const bool positive = IsPositiveNameQueryResponse(datagram);
    const std::optional<NameQueryAnswer> answer = ParseNameQueryResponse(datagram);
    if (!answer) {
        return 0;
    }
    NODULEX_FUZZ_CHECK(positive);
    NODULEX_FUZZ_CHECK(!answer->addresses.empty());
    NODULEX_FUZZ_CHECK(answer->addresses.front() == FirstAnswerAddress(datagram));
    // The answered name, encoded again as a query would carry it, is the datagram's own.
    const NameQueryRequest request = BuildNameQueryRequest(answer->field);
    NODULEX_FUZZ_CHECK(std::equal(request.begin() + kEncodedNameOffset,
                                  request.begin() + kEncodedNameOffset + kEncodedNameLength,
                                  datagram.begin() + kEncodedNameOffset));
    // The decoded name is the start of the answered field.
    NODULEX_FUZZ_CHECK(std::memcmp(name.data(), answer->field.data(), name.size()) == 0);
    return 0;
}
