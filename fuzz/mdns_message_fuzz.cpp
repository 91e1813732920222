// The multicast DNS response reader and what the scan takes of a response, over any datagram.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/limits.h"
#include "common/printable_text.h"
#include "daemon/mdns/answer_collector.h"
#include "daemon/mdns/dns_message.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const auto message = mdns::ParseMessage(std::span(data, size));
    if (!message) {
        return 0;
    }
    NODULEX_FUZZ_CHECK(message->records.size() <= mdns::kMaxMessageRecords);
    NODULEX_FUZZ_CHECK(message->questions.size() <= mdns::kMaxMessageQuestions);
    for (const mdns::Record& record : message->records) {
        for (const mdns::Name* name : {&record.name, &record.target}) {
            std::size_t length = 1;
            for (const std::string& label : *name) {
                NODULEX_FUZZ_CHECK(!label.empty() && label.size() <= mdns::kMaxLabelLength);
                length += 1 + label.size();
            }
            NODULEX_FUZZ_CHECK(length <= mdns::kMaxNameLength);
        }
    }
    // Whatever the response, what is kept is bounded and printable. 10.77.0.12 and .16 are the
    // rows, .12 asked by its reverse name; the response comes from each in turn.
    const uint32_t rows[] = {0x0c004d0a, 0x10004d0a};
    mdns::AnswerCollector collector({rows[0], rows[1]}, {rows[0]});
    for (const uint32_t source : rows) {
        const auto types = collector.Take(source, *message);
        NODULEX_FUZZ_CHECK(types.size() <= mdns::kMaxServiceTypes);
    }
    for (const auto& [address, discovery] : collector.Results()) {
        NODULEX_FUZZ_CHECK(address == rows[0] || address == rows[1]);
        NODULEX_FUZZ_CHECK(address == rows[0] || discovery.mdnsName.empty());
        NODULEX_FUZZ_CHECK(discovery.mdnsName.size() <= kMaxDiscoveredNameBytes);
        NODULEX_FUZZ_CHECK(IsPrintableUtf8(discovery.mdnsName));
        NODULEX_FUZZ_CHECK(discovery.services.size() <= kMaxHostServices);
        for (const history::Service& service : discovery.services) {
            NODULEX_FUZZ_CHECK(service.instance.size() <= kMaxDiscoveredNameBytes);
            NODULEX_FUZZ_CHECK(IsPrintableUtf8(service.instance) && IsPrintableUtf8(service.type));
        }
    }
    return 0;
}
