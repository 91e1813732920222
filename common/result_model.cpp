/*
 * Turns the fixed-column text report into a ScanResult and writes that as JSON or CSV.
 * ReadScanResult takes the title, the network line and the column header in that order, then the
 * rows; the networks must be known before the rows, because their number decides which separators
 * open ARP sections. The model holds plain trimmed text. Escaping is left to the writers, which
 * work from the ScanResult alone and so need nothing of the report's layout.
 */
#include "common/result_model.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/limits.h"
#include "common/readiness.h"
#include "common/result_file.h"

namespace nodulex {

namespace {

constexpr std::string_view kNetworkLinePrefix = "Network(s) -";
// The leading blanks belong to the marker, so cutting at it leaves no padding at the end of the
// text before it.
constexpr std::string_view kDomainPart = "     Domain - ";
constexpr std::string_view kComputerPart = "     Computer - ";
constexpr std::string_view kColumnHeaderStart = "IP address";
// The names stand in the order in which WriteResultCsv puts out the fields; change both together.
constexpr char kCsvHeader[] = "section,ip,mac,vendor,netbios_name,host_name\r\n";
constexpr char kHexDigits[] = "0123456789abcdef";
// "dd/mm/yyyy hh:mm:ss" at the end of line 1, after a space.
constexpr std::string_view kTimePattern = "00/00/0000 00:00:00";
constexpr std::size_t kMacTextLength = kMacTextSize - 1;  // "xxxx-xxxx-xxxx"
// What a spreadsheet takes for the start of a formula (OWASP's list), and what goes before it.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr char kFormulaGuard = '\'';
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
// 1439 minutes is 23:59, the largest offset whose hours stay within a day.
constexpr long kMaxOffsetMinutes = 24 * 60 - 1;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fmemopen does not reach
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Blanks inside the text stay. The result is a view into the caller's text and must not outlive
// it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// inet_pton needs a terminating NUL, which a view need not have, hence the copy. It takes only
// four decimal parts, so "10.1" is refused.
bool IsStrictAddress(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// The offset and name that this process's zone gives the time "dd/mm/yyyy hh:mm:ss".
void AddLocalZone(std::string_view time, ScanResult& result) {
    // stoi throws on text without a number; ReadTitle has checked that digits stand at all these
    // positions before it calls this function.
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(time.substr(at, length)));
    };
    std::tm local{};
    local.tm_mday = number(0, 2);
    // tm_mon counts from 0 and tm_year from 1900: 05/2024 becomes 4 and 124.
    local.tm_mon = number(3, 2) - 1;
    local.tm_year = number(6, 4) - 1900;
    local.tm_hour = number(11, 2);
    local.tm_min = number(14, 2);
    local.tm_sec = number(17, 2);
    local.tm_isdst = -1;  // as the zone has it at that time
    errno = 0;
    // -1 is also the valid time one second before the epoch, so only errno, cleared just before,
    // tells a failure. The offset and the name then stay empty while scannedAt is kept.
    if (std::mktime(&local) == static_cast<std::time_t>(-1) && errno != 0) {
        return;
    }
    // mktime has filled in tm_gmtoff, the seconds east of UTC. 7200 gives 120 minutes and
    // "+02:00"; -12600 gives -210, whose sign is written apart from the 210 that makes "03:30".
    const long minutes = local.tm_gmtoff / kSecondsPerMinute;
    // Zones stay within a day of UTC; the bound keeps the text to its six characters.
    const int whole =
        static_cast<int>(std::min(minutes < 0 ? -minutes : minutes, kMaxOffsetMinutes));
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                  whole / kMinutesPerHour, whole % kMinutesPerHour);
    result.utcOffset = offset;
    result.timeZone = local.tm_zone != nullptr ? local.tm_zone : "";
}

// Splits line 1 into the program's title and the scan time, as ISO 8601 without a zone.
void ReadTitle(std::string_view line, ScanResult& result) {
    // Set to the whole line first, so that each early return below leaves the full title and no
    // time.
    result.title = std::string(line);
    // The 19 characters of the time and the space before them: with fewer than 20, the index of
    // that space below would lie before the line's start.
    if (line.size() < kTimePattern.size() + 1) {
        return;
    }
    const std::string_view time = line.substr(line.size() - kTimePattern.size());
    for (std::size_t i = 0; i < kTimePattern.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        // A '0' in the pattern stands for any digit; the slashes, the space and the colons must
        // match exactly.
        if (kTimePattern[i] == '0' ? !digit : time[i] != kTimePattern[i]) {
            return;
        }
    }
    if (line[line.size() - kTimePattern.size() - 1] != ' ') {
        return;
    }
    result.title = std::string(line.substr(0, line.size() - kTimePattern.size() - 1));
    // dd/mm/yyyy hh:mm:ss -> yyyy-mm-ddThh:mm:ss
    result.scannedAt = std::string(time.substr(6, 4)) + "-" + std::string(time.substr(3, 2)) + "-" +
                       std::string(time.substr(0, 2)) + "T" + std::string(time.substr(11));
    AddLocalZone(time, result);
}

// The network line: the scanned interfaces' networks come first, then the ping ranges (which
// hold a '-'), then the domain part. Only the ping ranges can be cut by the line's limit, since
// eight networks take far fewer characters, so the networks are always all there.
void ReadNetworkLine(std::string_view line, ScanResult& result) {
    // ReadScanResult has already checked the prefix; on a line shorter than it, substr would
    // throw.
    std::string_view addresses = line.substr(kNetworkLinePrefix.size());
    if (const std::size_t domain = addresses.find(kDomainPart); domain != std::string::npos) {
        std::string_view names = addresses.substr(domain + kDomainPart.size());
        addresses = addresses.substr(0, domain);
        const std::size_t computer = names.find(kComputerPart);
        // Without a computer part the position is npos and substr takes the rest. The computer is
        // then set but empty, unlike on a line without a domain part, where both stay nullopt.
        result.domain = std::string(names.substr(0, computer));
        result.computer = computer == std::string_view::npos
                              ? std::string()
                              : std::string(names.substr(computer + kComputerPart.size()));
    }
    bool inRanges = false;
    std::size_t at = 0;
    while (at < addresses.size()) {
        // After the last word find gives npos; the minimum turns that into the end of the text,
        // and the next start then lies past it and ends the loop.
        const std::size_t end = std::min(addresses.find(' ', at), addresses.size());
        const std::string_view word = addresses.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        inRanges = inRanges || word.find('-') != std::string_view::npos || !IsStrictAddress(word);
        (inRanges ? result.pingRanges : result.networks).emplace_back(word);
    }
}

// Looks at the column untrimmed: the dash must be the very first character of the line.
bool IsSeparator(const ResultRow& row) {
    return !row.ip.empty() && row.ip.front() == '-';
}

void AppendJsonMember(std::string& out, const char* name, std::string_view value, bool last) {
    out += JsonString(name);
    out += ": ";
    out += JsonStringOrNull(value);
    if (!last) {
        out += ", ";
    }
}

// An absent value and one that is present but empty both come out as null.
std::string JsonOptional(const std::optional<std::string>& value) {
    return value ? JsonStringOrNull(*value) : "null";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(values[i]);
    }
    return out + "]";
}

}  // namespace

const char* SectionName(HostSection section) {
    switch (section) {
        case HostSection::Own:
            return "own";
        case HostSection::Arp:
            return "arp";
        case HostSection::Ping:
            return "ping";
    }
    return "";
}

std::optional<ScanResult> ReadScanResult(std::string_view report, const ManufacturerList& makers,
                                         std::string* error) {
    const auto fail = [&](const char* why) -> std::optional<ScanResult> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    if (report.empty()) {
        return fail("the result is empty");
    }
    // The shared line reader works on a stream; the stream reads the text in place.
    std::string copy(report);
    // fmemopen wants a writable buffer, and the stream keeps using it. The copy is declared before
    // the file, so it is destroyed after the stream is closed.
    std::unique_ptr<std::FILE, FileCloser> file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) {
        return fail("the result cannot be read");
    }
    ResultLineReader reader(file.get());
    std::string title;
    std::string networkLine;
    std::string header;
    // The || operators read the three lines strictly in this order and stop at the first that is
    // missing.
    if (!reader.ReadLine(title) || !reader.ReadLine(networkLine) || !reader.ReadLine(header)) {
        return fail("the result ends before its column header");
    }
    if (!networkLine.starts_with(kNetworkLinePrefix)) {
        return fail("line 2 of the result is no network line");
    }
    if (!header.starts_with(kColumnHeaderStart)) {
        return fail("line 3 of the result is no column header");
    }
    ScanResult result;
    ReadTitle(title, result);
    ReadNetworkLine(networkLine, result);

    std::size_t separators = 0;
    for (std::string line; reader.ReadLine(line);) {
        const ResultRow row = ParseResultRow(line);
        if (IsSeparator(row)) {
            // Separators are counted even when no host follows, so an empty section still moves
            // the next one on.
            ++separators;
            continue;
        }
        const std::string_view ip = TrimBlanks(row.ip);
        if (ip.empty()) {
            continue;  // an empty line is no host
        }
        ResultHost host;
        // With two networks, rows before any separator are Own, those after the first or second
        // are Arp, and those from the third on are Ping.
        host.section = separators == 0                        ? HostSection::Own
                       : separators <= result.networks.size() ? HostSection::Arp
                                                              : HostSection::Ping;
        // This copies the characters; the view points into row, which is gone after this pass of
        // the loop.
        host.ip = ip;
        const std::string_view mac = TrimBlanks(row.mac);
        host.mac = ColonMac(mac);
        if (!mac.empty()) {
            // The lookup gets the MAC as the report writes it, not the colon form stored in
            // host.mac.
            host.vendor = TrimBlanks(makers.Name(FindManufacturer(makers, row.mac)));
        }
        host.netbiosName = TrimBlanks(row.netbiosName);
        host.hostName = TrimBlanks(row.hostName);
        result.hosts.push_back(std::move(host));
    }
    return result;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : ToUtf8(text)) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the "< 0x20"
        // test below; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u00";
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0x0f];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string JsonStringOrNull(std::string_view text) {
    return text.empty() ? "null" : JsonString(text);
}

std::string CsvField(std::string_view text) {
    std::string field = PrintableUtf8(text);
    // Tests the text as given, not PrintableUtf8's result. "=1+1" becomes "'=1+1"; the guard goes
    // in before the quoting below, so it ends up inside the quotes.
    if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos) {
        field.insert(field.begin(), kFormulaGuard);
    }
    // Other fields go out bare; a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"") == std::string::npos) {
        return field;
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string ColonMac(std::string_view text) {
    // The length is tested first, which keeps the indexes 4 and 9 within the text.
    if (text.size() != kMacTextLength || text[4] != '-' || text[9] != '-') {
        return std::string(text);
    }
    std::string digits;
    for (const char c : text) {
        if (c != '-') {
            if (HexDigitValue(c) < 0) {
                // One character that is no hex digit gives back the whole text unchanged, not a
                // half-converted MAC.
                return std::string(text);
            }
            // Going through the digit's value lowers its case: 'A' is 10 and comes out as 'a'.
            digits += kHexDigits[HexDigitValue(c)];
        }
    }
    std::string colon;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        colon += (colon.empty() ? "" : ":") + digits.substr(i, 2);
    }
    return colon;
}

std::string WriteResultJson(const ScanResult& result, JsonLayout layout) {
    // Indented: a member a line, a host a line; one line: the same with single spaces.
    const bool indented = layout == JsonLayout::kIndented;
    const std::string next = indented ? ",\n  " : ", ";
    const std::string host = indented ? "\n    {" : "{";
    std::string out = indented ? "{\n  " : "{";
    out += "\"title\": " + JsonString(result.title) + next;
    // The offset is joined on only when there is a time; if the zone could not be worked out, the
    // time stands without one.
    out += "\"scanned_at\": " +
           (result.scannedAt.empty() ? std::string("null")
                                     : JsonString(result.scannedAt + result.utcOffset)) +
           next;
    out += "\"time_zone\": " + JsonStringOrNull(result.timeZone) + next;
    out += "\"networks\": " + JsonArray(result.networks) + next;
    out += "\"ping_ranges\": " + JsonArray(result.pingRanges) + next;
    out += "\"domain\": " + JsonOptional(result.domain) + next;
    out += "\"computer\": " + JsonOptional(result.computer) + next;
    out += "\"hosts\": [";
    for (std::size_t i = 0; i < result.hosts.size(); ++i) {
        const ResultHost& h = result.hosts[i];
        // In the indented layout the host's opening text brings its own line feed, so a bare comma
        // is enough there.
        out += (i == 0 ? "" : indented ? "," : ", ") + host;
        AppendJsonMember(out, "section", SectionName(h.section), false);
        AppendJsonMember(out, "ip", h.ip, false);
        AppendJsonMember(out, "mac", h.mac, false);
        AppendJsonMember(out, "vendor", h.vendor, false);
        AppendJsonMember(out, "netbios_name", h.netbiosName, false);
        // The last member passes true, since JSON allows no comma before the closing brace.
        AppendJsonMember(out, "host_name", h.hostName, true);
        out += "}";
    }
    // Without hosts both layouts close the bracket at once and give "[]".
    out += result.hosts.empty() || !indented ? "]" : "\n  ]";
    return out + (indented ? "\n}\n" : "}\n");
}

std::string WriteResultCsv(const ScanResult& result) {
    std::string out = kCsvHeader;
    for (const ResultHost& host : result.hosts) {
        // The section names are fixed words without commas or quotes, so they need no CsvField.
        out += std::string(SectionName(host.section)) + "," + CsvField(host.ip) + "," +
               CsvField(host.mac) + "," + CsvField(host.vendor) + "," + CsvField(host.netbiosName) +
               "," + CsvField(host.hostName) + "\r\n";
    }
    return out;
}

}  // namespace nodulex
