// The result model over a served result: every host comes from the text, with fields within
// the report's columns; the JSON made of it is valid UTF-8 without a raw control character, and
// the CSV, read back by the rules of RFC 4180, gives exactly the header and the hosts, each
// field as it shows (PrintableUtf8), none starting what a spreadsheet takes for a formula.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/manufacturer_list.h"
#include "common/result_model.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr char kMakers[] = "0000-0c Cisco\n0050-56 VMware, \"Inc.\"\n";

// Valid UTF-8 is what ToUtf8 leaves as it is.
bool IsUtf8(const std::string& text) {
    return ToUtf8(text) == text;
}

bool HasControl(std::string_view text, std::string_view allowed) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7f) && allowed.find(c) == std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// A field of the CSV as read back, against the text it stands for.
bool ShowsAs(const std::string& text, const std::string& field) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    if (!field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos) {
        return false;
    }
    const bool guarded =
        !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
    return field == (guarded ? "'" : "") + PrintableUtf8(text);
}

using Records = std::vector<std::vector<std::string>>;

// RFC 4180: CR LF after every record, fields split by commas, a quoted field with its quotes
// doubled. std::nullopt for text that breaks the rules.
std::optional<Records> ReadCsv(std::string_view text) {
    Records records(1, std::vector<std::string>(1));
    std::size_t at = 0;
    while (at < text.size()) {
        std::string& field = records.back().back();
        if (text[at] == '"' && field.empty()) {
            for (++at;; ++at) {
                if (at >= text.size()) {
                    return std::nullopt;
                }
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        field += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += text[at];
            }
            if (at < text.size() && text[at] != ',' && text[at] != '\r') {
                return std::nullopt;
            }
            continue;
        }
        if (text[at] == ',') {
            records.back().emplace_back();
        } else if (text.substr(at, 2) == "\r\n") {
            records.emplace_back(1);
            ++at;
        } else if (text[at] == '"' || text[at] == '\r' || text[at] == '\n') {
            return std::nullopt;
        } else {
            field += text[at];
        }
        ++at;
    }
    if (records.back() != std::vector<std::string>(1)) {
        return std::nullopt;  // the last record has no line end
    }
    records.pop_back();
    return records;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    static const ManufacturerList makers = [] {
        ManufacturerList list;
        LoadManufacturerList(list, fuzz::WriteScratchFile("oui.lst", fuzz::AsBytes(kMakers)));
        return list;
    }();
    const std::string_view report = fuzz::AsText({data, size});
    std::string error;
    const std::optional<ScanResult> result = ReadScanResult(report, makers, &error);
    if (!result) {
        NODULEX_FUZZ_CHECK(!error.empty());
        return 0;
    }
    for (const ResultHost& host : result->hosts) {
        NODULEX_FUZZ_CHECK(!host.ip.empty() && report.find(host.ip) != std::string_view::npos);
        NODULEX_FUZZ_CHECK(host.ip.size() <= 15 && host.netbiosName.size() <= 16 &&
                           host.hostName.size() <= 63);
        NODULEX_FUZZ_CHECK(host.vendor.empty() || !host.mac.empty());
    }
    const std::string json = WriteResultJson(*result);
    NODULEX_FUZZ_CHECK(IsUtf8(json));
    NODULEX_FUZZ_CHECK(!HasControl(json, "\n"));
    NODULEX_FUZZ_CHECK(json.starts_with("{\n") && json.ends_with("}\n"));
    // The one-line form of a stream: the same object, its only line feed the last byte.
    const std::string line = WriteResultJson(*result, JsonLayout::kOneLine);
    NODULEX_FUZZ_CHECK(IsUtf8(line) && !HasControl(line, "\n"));
    NODULEX_FUZZ_CHECK(line.starts_with("{") && line.ends_with("}\n") &&
                       line.find('\n') == line.size() - 1);
    const std::optional<Records> csv = ReadCsv(WriteResultCsv(*result));
    NODULEX_FUZZ_CHECK(csv.has_value() && csv->size() == result->hosts.size() + 1);
    NODULEX_FUZZ_CHECK((*csv)[0] == (std::vector<std::string>{"section", "ip", "mac", "vendor",
                                                              "netbios_name", "host_name"}));
    for (std::size_t i = 0; i < result->hosts.size(); ++i) {
        const ResultHost& host = result->hosts[i];
        const std::vector<std::string>& record = (*csv)[i + 1];
        NODULEX_FUZZ_CHECK(record.size() == 6 && record[0] == SectionName(host.section));
        NODULEX_FUZZ_CHECK(ShowsAs(host.ip, record[1]) && ShowsAs(host.mac, record[2]) &&
                           ShowsAs(host.vendor, record[3]) &&
                           ShowsAs(host.netbiosName, record[4]) &&
                           ShowsAs(host.hostName, record[5]));
    }
    return 0;
}
