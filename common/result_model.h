// A scan result as data: the hosts of the fixed-column text report that "See" serves, each with
// its section and its adapter's maker, and writers for JSON and CSV. nodulexctl prints them; the
// scan history and an inventory page read results the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/manufacturer_list.h"
#include "common/printable_text.h"

namespace nodulex {

// Where a host row comes from: the daemon's own addresses (the rows before the first separator),
// an ARP sweep of a scanned interface, or an ICMP echo sweep of a ping range.
enum class HostSection { Own, Arp, Ping };
// "own", "arp", "ping".
const char* SectionName(HostSection section);

struct ResultHost {
    HostSection section = HostSection::Own;
    std::string ip;           // dotted, without the report's padding
    std::string mac;          // "00:50:56:0a:0b:0c", lower case; empty when the row has none
    std::string vendor;       // the maker of the MAC prefix; empty when the list has none
    std::string netbiosName;  // without the column's padding
    std::string hostName;
};

struct ScanResult {
    std::string title;      // line 1 without its scan time: "Nodulex 2.8.0"
    std::string scannedAt;  // "2024-05-01T12:34:56": the daemon's local time, which has no zone
                            // in the report; empty when line 1 carries no time
    // What the zone of this process (TZ, else the system's) makes of `scannedAt`: its offset
    // ("+02:00") and name ("CEST"). The protocol does not carry the daemon's zone; this is it
    // when both run in one zone, as on one machine or one site. Empty without a time.
    std::string utcOffset;
    std::string timeZone;
    std::vector<std::string> networks;    // network address of each scanned interface
    std::vector<std::string> pingRanges;  // "FIRST-LAST" of each ping range
    std::optional<std::string> domain;    // logon domain and computer, when the LAN requester
    std::optional<std::string> computer;  // answered (the network line has a domain part)
    std::vector<ResultHost> hosts;        // separator rows are no hosts
};

// Reads a result file as "See" serves it. The rows before the first separator are the own
// addresses; of the sections that separators open, the first ones are the ARP sections, one per
// network that the network line names, and the rest are ping sections. std::nullopt, with
// `error` when given, when the text is no result (no network line, no column header).
std::optional<ScanResult> ReadScanResult(std::string_view report, const ManufacturerList& makers,
                                         std::string* error = nullptr);

// One JSON object: "title", "scanned_at" (with its offset, "2024-05-01T12:34:56+02:00"),
// "time_zone" (the zone's name), "networks", "ping_ranges", "domain", "computer" and the array
// "hosts" with "section", "ip", "mac", "vendor", "netbios_name" and "host_name" per host. What
// is absent (no time, no MAC, no name) is null. Ends with a line feed.
// kOneLine: the same object on one line (for a stream of one object a line).
enum class JsonLayout { kIndented, kOneLine };
std::string WriteResultJson(const ScanResult& result, JsonLayout layout = JsonLayout::kIndented);
// RFC 4180: a header line "section,ip,mac,vendor,netbios_name,host_name", then one line per
// host, CR LF line ends, every field a CsvField.
std::string WriteResultCsv(const ScanResult& result);

// "0050-5600-0a0b" as machine output writes a MAC: "00:50:56:00:0a:0b"; other text stays as
// it is.
std::string ColonMac(std::string_view text);

// A JSON string literal: quotes, backslashes and control characters escaped, valid UTF-8.
std::string JsonString(std::string_view text);
// JsonString, or null for an empty text: in machine output what is absent is null.
std::string JsonStringOrNull(std::string_view text);
// A CSV text field: PrintableUtf8, then quoted (quotes doubled) when it holds a comma or a
// quote. A text that starts with '=', '+', '-', '@', a tab or a CR gets a leading "'", so that
// no spreadsheet takes it for a formula.
std::string CsvField(std::string_view text);

}  // namespace nodulex
