/*
 * Turns the daemon's text report into a ScanResult and writes that result as JSON or CSV.
 * ReadScanResult checks the three header lines first, then fills in title and networks, and only
 * then reads the rows, because a row's section follows from the number of networks and the
 * separator lines passed so far. Encoding is left alone until output, where JsonString and
 * CsvField convert to UTF-8.
 */
#include "common/result_model.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>

#include "common/limits.h"
#include "common/readiness.h"
#include "common/result_file.h"

namespace nodulex {

namespace {

constexpr std::string_view kNetworkLinePrefix = "Network(s) -";
constexpr std::string_view kDomainPart = "     Domain - ";
constexpr std::string_view kComputerPart = "     Computer - ";
constexpr std::string_view kColumnHeaderStart = "IP address";
constexpr char kTimeZone[] = "daemon local";  // the report's time carries no zone
// WriteResultCsv appends its fields in this order; the two have to change together.
constexpr char kCsvHeader[] = "section,ip,mac,vendor,netbios_name,host_name\r\n";
constexpr char kHexDigits[] = "0123456789abcdef";
// "dd/mm/yyyy hh:mm:ss" at the end of line 1, after a space.
constexpr std::string_view kTimePattern = "00/00/0000 00:00:00";
constexpr std::size_t kMacTextLength = kMacTextSize - 1;  // "xxxx-xxxx-xxxx"

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// inet_pton takes only four full decimal parts, so a cut-off "10.0.0" fails; the string copy
// supplies the terminating null that a view lacks.
bool IsStrictAddress(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// Splits line 1 into the program's title and the scan time, as ISO 8601 without a zone.
void ReadTitle(std::string_view line, ScanResult& result) {
    // The whole line stands as the title until a time is recognised; each early return below
    // leaves it so, with scannedAt not filled in.
    result.title = std::string(line);
    if (line.size() < kTimePattern.size() + 1) {
        return;
    }
    const std::string_view time = line.substr(line.size() - kTimePattern.size());
    for (std::size_t i = 0; i < kTimePattern.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        // A '0' in the pattern stands for any digit; every other character has to match exactly.
        if (kTimePattern[i] == '0' ? !digit : time[i] != kTimePattern[i]) {
            return;
        }
    }
    if (line[line.size() - kTimePattern.size() - 1] != ' ') {
        return;
    }
    // "Scan 05/03/2024 10:20:30" leaves "Scan" as the title and gives 2024-03-05T10:20:30.
    result.title = std::string(line.substr(0, line.size() - kTimePattern.size() - 1));
    // dd/mm/yyyy hh:mm:ss -> yyyy-mm-ddThh:mm:ss
    result.scannedAt = std::string(time.substr(6, 4)) + "-" + std::string(time.substr(3, 2)) + "-" +
                       std::string(time.substr(0, 2)) + "T" + std::string(time.substr(11));
}

// The network line: the scanned interfaces' networks come first, then the ping ranges (which
// hold a '-'), then the domain part. Only the ping ranges can be cut by the line's limit, since
// eight networks take far fewer characters, so the networks are always all there.
void ReadNetworkLine(std::string_view line, ScanResult& result) {
    // The caller has already checked the prefix; on a shorter line substr would throw.
    std::string_view addresses = line.substr(kNetworkLinePrefix.size());
    if (const std::size_t domain = addresses.find(kDomainPart); domain != std::string::npos) {
        std::string_view names = addresses.substr(domain + kDomainPart.size());
        addresses = addresses.substr(0, domain);
        const std::size_t computer = names.find(kComputerPart);
        // Without a computer part, find gives npos and the domain takes the whole rest; computer
        // is then set to an empty string. Without a domain part neither is assigned.
        result.domain = std::string(names.substr(0, computer));
        result.computer = computer == std::string_view::npos
                              ? std::string()
                              : std::string(names.substr(computer + kComputerPart.size()));
    }
    bool inRanges = false;
    std::size_t at = 0;
    while (at < addresses.size()) {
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

// "0050-5600-0a0b" -> "00:50:56:00:0a:0b"; other text stays as it is.
std::string ColonMac(std::string_view text) {
    if (text.size() != kMacTextLength || text[4] != '-' || text[9] != '-') {
        return std::string(text);
    }
    std::string digits;
    for (const char c : text) {
        if (c != '-') {
            if (HexDigitValue(c) < 0) {
                return std::string(text);
            }
            // Going through the digit's value turns upper case into lower case: 'B' is 11, and
            // kHexDigits[11] is 'b'.
            digits += kHexDigits[HexDigitValue(c)];
        }
    }
    std::string colon;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        colon += (colon.empty() ? "" : ":") + digits.substr(i, 2);
    }
    return colon;
}

// Looks at the untrimmed field, so only a '-' in the line's first column makes a separator.
bool IsSeparator(const ResultRow& row) {
    return !row.ip.empty() && row.ip.front() == '-';
}

// The length of a valid UTF-8 sequence at the start of `text`, or 0 when it does not start
// with one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    // char may be signed, and the comparisons below need 0 to 255. The caller must pass a
    // non-empty text, since byte(0) is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < text.size() && (byte(i) & 0xc0) == 0x80;
    };
    const unsigned char first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrowed for some leads
    unsigned char high = 0xbf;
    // 0xc0 and 0xc1 could only start overlong forms of ASCII, so two-byte leads begin at 0xc2.
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // encode a surrogate (U+D800 and up).
        low = first == 0xe0 ? 0xa0 : 0x80;
        high = first == 0xed ? 0x9f : 0xbf;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        // Likewise 0xf0 needs at least 0x90 to reach U+10000, and 0xf4 at most 0x8f to stay within
        // U+10FFFF.
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so byte(1) is not read past the end. The loop below can start at 2
    // because this byte has passed a tighter test.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(i)) {
            return 0;
        }
    }
    return length;
}

void AppendJsonMember(std::string& out, const char* name, std::string_view value, bool last) {
    out += JsonString(name);
    out += ": ";
    out += JsonString(value);
    if (!last) {
        out += ", ";
    }
}

std::string JsonOptional(const std::optional<std::string>& value) {
    return value ? JsonString(*value) : "null";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(values[i]);
    }
    return out + "]";
}

}  // namespace

// Both writers put these words into their output, so changing one changes the exported formats.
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
    // The stream reads from copy's memory, so copy is declared first and destroyed after the
    // stream is closed. unique_ptr skips the deleter for a null stream.
    std::unique_ptr<std::FILE, FileCloser> file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) {
        return fail("the result cannot be read");
    }
    ResultLineReader reader(file.get());
    std::string title;
    std::string networkLine;
    std::string header;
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
            ++separators;
            continue;
        }
        const std::string_view ip = TrimBlanks(row.ip);
        if (ip.empty()) {
            continue;  // an empty line is no host
        }
        ResultHost host;
        // Own hosts come before the first separator, then one ARP block per network, then ping.
        // With two networks, 0 separators mean Own, 1 and 2 Arp, 3 or more Ping; a network lost in
        // ReadNetworkLine would shift ARP hosts into Ping.
        host.section = separators == 0                        ? HostSection::Own
                       : separators <= result.networks.size() ? HostSection::Arp
                                                              : HostSection::Ping;
        host.ip = ip;
        const std::string_view mac = TrimBlanks(row.mac);
        host.mac = ColonMac(mac);
        // No lookup without a mac: the vendor is then left empty.
        if (!mac.empty()) {
            host.vendor = TrimBlanks(makers.Name(FindManufacturer(makers, row.mac)));
        }
        host.netbiosName = TrimBlanks(row.netbiosName);
        host.hostName = TrimBlanks(row.hostName);
        result.hosts.push_back(std::move(host));
    }
    return result;
}

// Copies valid sequences unchanged and takes any other byte as Latin-1, so text that is already
// UTF-8 passes through and the output is valid UTF-8 whatever comes in.
std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length > 0) {
            out += text.substr(0, length);
            text.remove_prefix(length);
            continue;
        }
        const auto byte = static_cast<unsigned char>(text.front());
        // Bytes below 0x80 do not get here, and the value fits two bytes: 0xe4 becomes 0xc3 0xa4.
        // Only one byte is consumed, as the next may start a valid sequence again.
        out += static_cast<char>(0xc0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3f));
        text.remove_prefix(1);
    }
    return out;
}

// Works on single bytes after the conversion: the parts of a multi-byte character are 0x80 or
// more, so they match no case and are copied as they are.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : ToUtf8(text)) {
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

// Quotes only when a comma, quote or line end demands it; an inner quote is doubled, so a"b
// becomes "a""b".
std::string CsvField(std::string_view text) {
    const std::string utf8 = ToUtf8(text);
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) {
        return utf8;
    }
    std::string out = "\"";
    for (const char c : utf8) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string WriteResultJson(const ScanResult& result) {
    std::string out = "{\n";
    out += "  \"title\": " + JsonString(result.title) + ",\n";
    // ReadTitle leaves scannedAt empty when the title line does not end in a time; null marks it
    // as unknown.
    out += "  \"scanned_at\": " +
           (result.scannedAt.empty() ? std::string("null") : JsonString(result.scannedAt)) + ",\n";
    out += "  \"time_zone\": " + JsonString(kTimeZone) + ",\n";
    out += "  \"networks\": " + JsonArray(result.networks) + ",\n";
    out += "  \"ping_ranges\": " + JsonArray(result.pingRanges) + ",\n";
    out += "  \"domain\": " + JsonOptional(result.domain) + ",\n";
    out += "  \"computer\": " + JsonOptional(result.computer) + ",\n";
    out += "  \"hosts\": [";
    for (std::size_t i = 0; i < result.hosts.size(); ++i) {
        const ResultHost& host = result.hosts[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        AppendJsonMember(out, "section", SectionName(host.section), false);
        AppendJsonMember(out, "ip", host.ip, false);
        AppendJsonMember(out, "mac", host.mac, false);
        AppendJsonMember(out, "vendor", host.vendor, false);
        AppendJsonMember(out, "netbios_name", host.netbiosName, false);
        AppendJsonMember(out, "host_name", host.hostName, true);
        out += "}";
    }
    // Without hosts the bracket closes at once, as "hosts": [].
    out += result.hosts.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

std::string WriteResultCsv(const ScanResult& result) {
    std::string out = kCsvHeader;
    for (const ResultHost& host : result.hosts) {
        // The section needs no CsvField, since SectionName's words contain nothing to quote.
        out += std::string(SectionName(host.section)) + "," + CsvField(host.ip) + "," +
               CsvField(host.mac) + "," + CsvField(host.vendor) + "," + CsvField(host.netbiosName) +
               "," + CsvField(host.hostName) + "\r\n";
    }
    return out;
}

}  // namespace nodulex
