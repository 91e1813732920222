/*
 * Converts a ScanSettings record to an editable text of NAME = VALUE lines and back. One table,
 * kScalars, drives both directions for the simple settings: printing walks it in order and reading
 * looks names up in it. The ping, interface and NetBIOS adapter lists have code of their own on
 * either side. ParseSettingsText and ApplySettingAssignments split their input and feed an
 * Assigner, which fills a record and collects refusals; Finish must run after the last assignment.
 * Both hand the record over only when nothing was refused.
 */
#include "common/settings_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>

#include "common/address_ranges.h"
#include "common/printable_text.h"
#include "common/readiness.h"

namespace nodulex {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kMaxDecimalDigits = 10;         // a uint32 in decimal
constexpr uint32_t kLargestShownHostNumber = 0xffff;  // larger host numbers print dotted
constexpr int kMaxPrefixLength = 32;
constexpr int kWholeBlockPrefix = 31;  // /31 and /32 have no network or broadcast address

constexpr char kYes[] = "yes";
constexpr char kNo[] = "no";
// This and the three comments below carry their own "# " and line ends, since they are appended as
// they stand; the table's comments get theirs from AppendComment. A line without the "#" would be
// read back as a setting.
constexpr char kHeader[] = "# nodulexd settings, one a line (docs/settings-text.md)\n";
constexpr char kPingComment[] =
    "# Address ranges swept by ICMP echo, up to 8 lines: FIRST-LAST or A.B.C.D/NN.\n";
constexpr char kInterfaceComment[] =
    "# Interfaces scanned by ARP, up to 8 lines: ADDRESS, then up to 3 host ranges\n"
    "# (N-M host numbers or A.B.C.D-E.F.G.H); without a range the whole subnet.\n";
constexpr char kNetbiosComment[] = "# NetBIOS adapters (0 to 7) that NBactive searches on.\n";

// Carriage return is not a blank here, so ParseSettingsText takes it off a line's end before it
// trims.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds ASCII letters only, so the result does not depend on the locale. The four-iterator
// std::equal is false for different lengths, so neither name can match as a prefix of the other.
bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && !IsBlank(text[at])) {
            ++at;
        }
        if (at > start) {
            words.push_back(text.substr(start, at - start));
        }
    }
    return words;
}

// Takes an unsigned char because a negative char would index before kHexDigits. Byte 0x1b becomes
// \x1b, the form that AssignScalar decodes in a quoted path.
void AppendHex(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0f];
}

// Digits only, at most a uint32.
std::optional<uint32_t> ParseDecimal(std::string_view text) {
    // The length limit comes before the arithmetic: ten digits reach 9999999999 at most, which a
    // uint64_t holds, so the loop cannot overflow. Leading zeros count as digits but do not make
    // the number octal: "010" is 10.
    if (text.empty() || text.size() > kMaxDecimalDigits) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Exactly four decimal parts 0..255 (network byte order). The console's parser also takes
// forms such as "10.1" or octal parts, which a settings file would only get wrong.
std::optional<uint32_t> ParseStrictAddress(std::string_view text) {
    in_addr address{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

// ---- the scalar settings -------------------------------------------------------------------

enum class Kind { Flag, Number, Path };

// One row of the settings table. `kind` decides which accessors are set: `flag` for a Flag,
// `number` and `setNumber` for a Number, `path` for a Path; the others are null, so switch on
// `kind` before calling one.
struct Scalar {
    const char* name;
    Kind kind;
    const char* comment;  // the line above the setting; nullptr for none
    const char* allowed;  // numbers: the values the daemon uses, for the message
    uint8_t& (*flag)(ScanSettings&);
    int64_t (*number)(const ScanSettings&);
    void (*setNumber)(ScanSettings&, int64_t);
    char* (*path)(ScanSettings&);
};

// Returns a reference, so the same accessor serves reading and writing. That is why the printing
// code needs a record it may modify.
template <auto Member>
uint8_t& FlagOf(ScanSettings& settings) {
    return settings.*Member;
}

// Widened to int64_t so that signed and unsigned fields compare with the number typed by the user
// without wrapping.
template <auto Member>
int64_t NumberOf(const ScanSettings& settings) {
    return static_cast<int64_t>(settings.*Member);
}

// The cast can change the value: 4294967295 stored in an int32_t field becomes -1. AssignScalar
// reads the number back from a trial record and compares before it stores anything for good.
template <auto Member>
void SetNumberOf(ScanSettings& settings, int64_t value) {
    using Field = std::remove_reference_t<decltype(settings.*Member)>;
    settings.*Member = static_cast<Field>(value);
}

// The array decays to a pointer and loses its size, so users of the result must keep to kPathSize
// themselves.
template <auto Member>
char* PathOf(ScanSettings& settings) {
    return settings.*Member;
}

// The member is a template argument, so each field gets a plain function whose address can stand
// in a constexpr table. The field has to be a uint8_t, since FlagOf returns a reference to one.
template <auto Member>
constexpr Scalar Flag(const char* name, const char* comment) {
    return {name, Kind::Flag, comment, nullptr, &FlagOf<Member>, nullptr, nullptr, nullptr};
}

// `allowed` must not be null: AssignScalar appends it to the message when it refuses a number.
template <auto Member>
constexpr Scalar Number(const char* name, const char* comment, const char* allowed) {
    return {
        name,   Kind::Number, comment, allowed, nullptr, &NumberOf<Member>, &SetNumberOf<Member>,
        nullptr};
}

template <auto Member>
constexpr Scalar Path(const char* name, const char* comment) {
    return {name, Kind::Path, comment, nullptr, nullptr, nullptr, nullptr, &PathOf<Member>};
}

// In the order in which they are printed, which is the profile's own order.
constexpr std::array kScalars = {
    Flag<&ScanSettings::AutoRun>("AutoRun",
                                 "After each scan, start the next one Interval minutes later."),
    Flag<&ScanSettings::AutoLog>("AutoLog",
                                 "Write the scan logs and run NodulexP.cmd after each scan."),
    Flag<&ScanSettings::CommonLog>("CommonLog",
                                   "yes: append every scan to Nodulex.Log; no: a log per scan."),
    Number<&ScanSettings::Interval>("Interval", "Minutes between automatic scans: 5, 10, ... 60.",
                                    "5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55 or 60 (minutes)"),
    Flag<&ScanSettings::CreateHTML>("CreateHTML",
                                    "Write the HTML report to HTMLpath after each scan."),
    Path<&ScanSettings::HTMLpath>("HTMLpath", nullptr),
    Path<&ScanSettings::TEXTpath>("TEXTpath", nullptr),
    Flag<&ScanSettings::useDNS>("useDNS", "Look host names up by reverse DNS."),
    Flag<&ScanSettings::useOthD>("useOthD",
                                 "Also ask the servers of the other domains for NetBIOS names."),
    Number<&ScanSettings::PingTO>("PingTO",
                                  "Seconds to wait for an ICMP echo or NetBIOS reply: 1 to 10.",
                                  "1 to 10 (seconds)"),
    Number<&ScanSettings::ArpTO>(
        "ArpTO", "Milliseconds to wait after each ARP request: 3, 6, 9, 12, 15, 30, ... 90.",
        "3, 6, 9, 12, 15, 30, 45, 60, 75 or 90 (milliseconds)"),
    Number<&ScanSettings::TcpBeuiTO>("TcpBeuiTO",
                                     "TCPBEUI time limit in milliseconds: 10, 20, ... 50.",
                                     "10, 20, 30, 40 or 50 (milliseconds)"),
    Flag<&ScanSettings::AutoSave>("AutoSave", "Write the text report to TEXTpath after each scan."),
    Flag<&ScanSettings::NBactive>("NBactive", "Search NetBIOS names during a scan."),
    Flag<&ScanSettings::NBinterface>(
        "NBinterface", "Normally follows netbios-interfaces; shown only when it does not."),
};

// A string_view, so that comparing a row's name with it compares characters; two const char
// pointers would compare addresses.
constexpr std::string_view kNBinterface = "NBinterface";

// Matches without regard to case and returns a row of the static table, or nullptr for the list
// settings and for unknown names. Callers use the row's own spelling afterwards, so "autorun" is
// reported and remembered as "AutoRun".
const Scalar* FindScalar(std::string_view name) {
    for (const Scalar& scalar : kScalars) {
        if (SameName(name, scalar.name)) {
            return &scalar;
        }
    }
    return nullptr;
}

// The value that NBinterface takes by default. Finish sets it by this rule and FormatSettingsText
// leaves the line out by the same rule; if the two differed, a printed record would not read back
// the same.
bool AnyAdapterChosen(const ScanSettings& settings) {
    return std::any_of(std::begin(settings.NBnumInt), std::end(settings.NBnumInt),
                       [](uint8_t flag) { return flag != 0; });
}

// ---- printing ----------------------------------------------------------------------------

bool NeedsQuotes(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    if (IsBlank(path.front()) || IsBlank(path.back()) || path.front() == '"') {
        return true;
    }
    return std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Backslashes are doubled only inside quotes, as the reader decodes escapes only there. A path a\b
// is thus printed as it stands, while one with a leading blank comes out as " a\\b" in quotes.
std::string PathText(std::string_view path) {
    if (!NeedsQuotes(path)) {
        return std::string(path);
    }
    std::string quoted = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            AppendHex(quoted, byte);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A host range bound: small host numbers in decimal, anything larger (a whole address, as the
// console stores ranges) dotted. Both read back to the same number.
std::string BoundText(uint32_t value) {
    return value <= kLargestShownHostNumber ? Decimal(value) : DottedAddress(htonl(value));
}

// An empty value leaves no blank after the equals sign. Such a line is still valid input for a
// path and for the adapter list, where it means empty.
void AppendLine(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += " =";
    if (!value.empty()) {
        out += ' ';
        out += value;
    }
    out += '\n';
}

void AppendComment(std::string& out, const char* comment) {
    if (comment != nullptr) {
        out += "# ";
        out += comment;
        out += '\n';
    }
}

void AppendScalar(std::string& out, const Scalar& scalar, ScanSettings& record) {
    switch (scalar.kind) {
        case Kind::Flag:
            AppendLine(out, scalar.name, scalar.flag(record) != 0 ? kYes : kNo);
            break;
        case Kind::Number:
            AppendLine(out, scalar.name, Decimal(scalar.number(record)));
            break;
        case Kind::Path: {
            const char* path = scalar.path(record);
            // strnlen stops one byte short of the field's end, so a field without a terminator is
            // not read past, and the printed name is never longer than AssignScalar accepts.
            AppendLine(out, scalar.name, PathText({path, strnlen(path, kPathSize - 1)}));
            break;
        }
    }
}

// ---- reading -----------------------------------------------------------------------------

// Applies lines or assignments to one record and collects what it refuses.
class Assigner {
  public:
    // `wholeText`: the lines are a whole settings text, which starts from empty lists and in
    // which a list line needs a value; otherwise they are `set` assignments to a record.
    Assigner(ScanSettings& settings, bool wholeText)
        : settings_(settings),
          wholeText_(wholeText),
          interfacesCleared_(wholeText),
          pingsCleared_(wholeText) {}

    void Assign(std::size_t line, std::string_view name, std::string_view value);
    // NBinterface follows the adapter choice unless a line gave it.
    void Finish();
    // Writable, because the callers add refusals for input without an equals sign and move the
    // whole list out at the end.
    std::vector<SettingsTextError>& errors() { return errors_; }

  private:
    // Only records the refusal and does not stop anything: the caller returns from its own setting
    // and later lines are still checked, so one run reports the mistakes of several lines. The
    // position comes from line_.
    void Refuse(std::string_view setting, std::string reason) {
        errors_.push_back({line_, std::string(setting), std::move(reason)});
    }
    // False (and refused) when `name` was given before.
    bool FirstTime(std::string_view name);
    void AssignScalar(const Scalar& scalar, std::string_view value);
    void AssignPing(std::string_view value);
    void AssignInterface(std::string_view value);
    void AssignNetbiosInterfaces(std::string_view value);
    // The dotted text of a range bound: a host number or a dotted address; nullopt (refused)
    // when it is neither.
    std::optional<std::string> BoundAddressText(std::string_view setting, std::string_view text,
                                                bool hostNumbers);

    ScanSettings& settings_;
    bool wholeText_;
    bool interfacesCleared_;
    bool pingsCleared_;
    bool netbiosGiven_ = false;
    // Set only when an NBinterface value was accepted; Finish then leaves the field alone.
    bool nbInterfaceGiven_ = false;
    // Position of the current assignment, counted from 1: a line of the text or an argument of
    // `set`. Assign stores it first, since refusals and seen_ both use it.
    std::size_t line_ = 0;
    std::map<std::string, std::size_t> seen_;  // setting -> the line that gave it
    std::vector<SettingsTextError> errors_;
};

bool Assigner::FirstTime(std::string_view name) {
    const auto [at, inserted] = seen_.emplace(std::string(name), line_);
    if (!inserted) {
        Refuse(name, std::string("given again; ") + (wholeText_ ? "line " : "argument ") +
                         Decimal(static_cast<int64_t>(at->second)) + " gives it already");
    }
    return inserted;
}

void Assigner::Assign(std::size_t line, std::string_view name, std::string_view value) {
    line_ = line;
    // Scalars and the adapter list may be given once. Ping and interface lines skip FirstTime
    // because each of them adds one entry to its list.
    if (const Scalar* scalar = FindScalar(name)) {
        if (FirstTime(scalar->name)) {
            AssignScalar(*scalar, value);
        }
    } else if (SameName(name, kPingLine)) {
        AssignPing(value);
    } else if (SameName(name, kInterfaceLine)) {
        AssignInterface(value);
    } else if (SameName(name, kNetbiosInterfacesLine)) {
        if (FirstTime(kNetbiosInterfacesLine)) {
            AssignNetbiosInterfaces(value);
        }
    } else {
        Refuse(name, "no such setting");
    }
}

void Assigner::AssignScalar(const Scalar& scalar, std::string_view value) {
    switch (scalar.kind) {
        case Kind::Flag:
            if (SameName(value, kYes) || SameName(value, kNo)) {
                scalar.flag(settings_) = SameName(value, kYes) ? 1 : 0;
                nbInterfaceGiven_ = nbInterfaceGiven_ || scalar.name == kNBinterface;
            } else {
                Refuse(scalar.name, QuotedForMessage(value) + " is not yes or no");
            }
            return;
        case Kind::Number: {
            // The daemon brings every loaded value into its range; a value that its clamps
            // would change is refused here rather than silently replaced.
            const std::optional<uint32_t> number = ParseDecimal(value);
            // The trial copy takes the number and the clamps, and the number is accepted only if
            // it reads back unchanged. Thus 4294967295 for PingTO, an int32_t, becomes -1 at best
            // and never equals what was typed. The clamps may also touch other fields of the copy,
            // which is why only the one field is then set in the real record.
            ScanSettings clamped = settings_;
            if (number) {
                scalar.setNumber(clamped, *number);
                ClampSettings(clamped);
            }
            if (!number || scalar.number(clamped) != static_cast<int64_t>(*number)) {
                Refuse(scalar.name, QuotedForMessage(value) + " is not one of " + scalar.allowed);
                return;
            }
            scalar.setNumber(settings_, *number);
            return;
        }
        case Kind::Path: {
            std::string path;
            if (!value.empty() && value.front() == '"') {
                // `at` starts behind the opening quote and ends on the closing one, or at the end
                // of the value if there is none. Escapes move it further, so an escaped quote does
                // not end the name.
                std::size_t at = 1;
                for (; at < value.size() && value[at] != '"'; ++at) {
                    if (value[at] != '\\') {
                        path += value[at];
                        continue;
                    }
                    // A backslash as the last character yields a zero byte here, which matches no
                    // known escape and ends in the refusal below.
                    const char escaped = at + 1 < value.size() ? value[at + 1] : '\0';
                    if (escaped == '\\' || escaped == '"') {
                        path += escaped;
                        ++at;
                    } else if (escaped == 'x' && at + 3 < value.size() &&
                               HexDigitValue(value[at + 2]) >= 0 &&
                               HexDigitValue(value[at + 3]) >= 0) {
                        path += static_cast<char>(HexDigitValue(value[at + 2]) * 16 +
                                                  HexDigitValue(value[at + 3]));
                        // Steps over x and the two digits; the loop's own increment accounts for
                        // the backslash. In "a\x41" the backslash is at 2, `at` becomes 5, and the
                        // loop goes on at the closing quote at 6.
                        at += 3;
                    } else {
                        Refuse(scalar.name, "unknown escape " +
                                                QuotedForMessage(value.substr(at, 2)) +
                                                " (\\\\, \\\" and \\xNN are known)");
                        return;
                    }
                }
                if (at >= value.size()) {
                    Refuse(scalar.name, "the quoted name has no closing quote");
                    return;
                }
                if (at + 1 != value.size()) {
                    Refuse(scalar.name, "text after the closing quote");
                    return;
                }
            } else {
                path = value;
            }
            // Reached through \x00, for instance. The field is read as a terminated string, so a
            // zero byte would silently cut the name short.
            if (path.find('\0') != std::string::npos) {
                Refuse(scalar.name, "a file name cannot hold a zero byte");
            } else if (path.size() > kPathSize - 1) {
                Refuse(scalar.name, "longer than " + Decimal(kPathSize - 1) + " bytes (" +
                                        Decimal(static_cast<int64_t>(path.size())) + ")");
            } else {
                char* field = scalar.path(settings_);
                // Clearing the whole field terminates the new name and leaves nothing of a longer
                // earlier one behind it. The length check above keeps at least one zero byte at
                // the end.
                std::fill(field, field + kPathSize, '\0');
                std::copy(path.begin(), path.end(), field);
            }
            return;
        }
    }
}

std::optional<std::string> Assigner::BoundAddressText(std::string_view setting,
                                                      std::string_view text, bool hostNumbers) {
    if (hostNumbers) {
        if (const std::optional<uint32_t> number = ParseDecimal(text)) {
            return DottedAddress(htonl(*number));
        }
    }
    if (const std::optional<uint32_t> address = ParseStrictAddress(text)) {
        return DottedAddress(*address);
    }
    Refuse(setting,
           QuotedForMessage(text) + (hostNumbers ? " is neither a host number nor an address"
                                                 : " is not a dotted IPv4 address"));
    return std::nullopt;
}

void Assigner::AssignPing(std::string_view value) {
    // The old list goes even if this value is refused below. That does no harm, as
    // ApplySettingAssignments works on a copy that it drops after any refusal.
    if (!pingsCleared_) {
        settings_.NumPing = 0;
        std::fill(std::begin(settings_.PingStart), std::end(settings_.PingStart), 0u);
        std::fill(std::begin(settings_.PingStop), std::end(settings_.PingStop), 0u);
        pingsCleared_ = true;
    }
    const std::vector<std::string_view> words = Words(value);
    if (words.empty() && !wholeText_) {
        return;  // "ping=" clears the list
    }
    // Blanks separate words, so a range written with blanks around its dash counts as three words
    // and is refused here.
    if (words.size() != 1) {
        Refuse(kPingLine, "takes one range: FIRST-LAST, A.B.C.D/NN or one address");
        return;
    }
    const std::string_view range = words[0];
    std::string from;
    std::string to;
    if (const std::size_t slash = range.find('/'); slash != std::string_view::npos) {
        const std::optional<uint32_t> network = ParseStrictAddress(range.substr(0, slash));
        const std::optional<uint32_t> prefix = ParseDecimal(range.substr(slash + 1));
        // The length check refuses prefixes such as "/024", which ParseDecimal alone would take as
        // 24.
        if (!network || !prefix || *prefix > kMaxPrefixLength || range.size() - slash - 1 > 2) {
            Refuse(kPingLine, QuotedForMessage(range) + " is not a block A.B.C.D/NN (NN 0 to 32)");
            return;
        }
        // Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. For
        // /24 the shift gives 256 and the mask 0xff.
        const uint32_t hostBits =
            *prefix == 0 ? 0xffffffffu : (uint32_t{1} << (kMaxPrefixLength - *prefix)) - 1;
        const uint32_t first = ntohl(*network);
        if ((first & hostBits) != 0) {
            Refuse(kPingLine, QuotedForMessage(range) + " has host bits set; the block starts at " +
                                  DottedAddress(htonl(first & ~hostBits)));
            return;
        }
        // The block's hosts: without its network and broadcast addresses where it has them.
        const bool whole = *prefix >= kWholeBlockPrefix;
        from = DottedAddress(htonl(whole ? first : first + 1));
        to = DottedAddress(htonl(whole ? first | hostBits : (first | hostBits) - 1));
    } else {
        const std::size_t dash = range.find('-');
        const std::optional<std::string> start =
            BoundAddressText(kPingLine, range.substr(0, dash), false);
        if (!start) {
            return;
        }
        // Without a dash the range is the one address, from itself to itself.
        std::optional<std::string> stop = start;
        if (dash != std::string_view::npos) {
            stop = BoundAddressText(kPingLine, range.substr(dash + 1), false);
            if (!stop) {
                return;
            }
        }
        from = *start;
        to = *stop;
    }
    if (AddPingRange(settings_, from, to)) {
        return;
    }
    // AddPingRange tells only that it failed, so the cause is worked out here. The order matters:
    // a full list comes first, and the last branch assumes that the earlier causes are ruled out.
    if (settings_.NumPing >= kMaxPingRanges) {
        Refuse(kPingLine, "more than " + Decimal(kMaxPingRanges) + " ping ranges");
    } else if (!ParseDottedAddress(from) || !ParseDottedAddress(to)) {
        Refuse(kPingLine, "255.255.255.255 cannot bound a range");
    } else if (ParseDottedAddress(from) == 0u) {
        Refuse(kPingLine, "a range cannot start at 0.0.0.0");
    } else {
        Refuse(kPingLine, from + "-" + to + " ends below its start");
    }
}

void Assigner::AssignInterface(std::string_view value) {
    if (!interfacesCleared_) {
        // Assigns only the InterfaceSet base, so the scalars, ping ranges and NetBIOS choices of
        // the record stay.
        static_cast<InterfaceSet&>(settings_) = InterfaceSet{};
        interfacesCleared_ = true;
    }
    const std::vector<std::string_view> words = Words(value);
    if (words.empty()) {
        if (wholeText_) {
            Refuse(kInterfaceLine, "needs the interface's address");
        }
        return;  // "interface=" clears the list
    }
    const std::optional<uint32_t> strict = ParseStrictAddress(words[0]);
    if (!strict) {
        Refuse(kInterfaceLine, QuotedForMessage(words[0]) + " is not a dotted IPv4 address");
        return;
    }
    if (!ParseDottedAddress(DottedAddress(*strict))) {
        Refuse(kInterfaceLine, "255.255.255.255 is no interface address");
        return;
    }
    if (settings_.NumIPaddr >= kMaxInterfaces) {
        Refuse(kInterfaceLine, "more than " + Decimal(kMaxInterfaces) + " interfaces");
        return;
    }
    // The whole line or nothing: a refused range refuses its interface.
    ScanSettings trial = settings_;
    // `n` is the index of the new entry and the count already includes it. The list started empty
    // and the check above keeps the count below kMaxInterfaces, so `n` stays inside the tables.
    const int n = trial.NumIPaddr++;
    // The text carries only the address; interface number, netmask and broadcast start at zero.
    trial.AddrInfoIP[n] = InterfaceAddress{*strict, 0, 0, 0};
    trial.NumIPinterval[n] = 0;
    trial.HostInterval[n] = HostRanges{};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view range = words[i];
        const std::size_t dash = range.find('-');
        const std::optional<std::string> from =
            BoundAddressText(kInterfaceLine, range.substr(0, dash), true);
        if (!from) {
            return;
        }
        std::optional<std::string> to = from;
        if (dash != std::string_view::npos) {
            to = BoundAddressText(kInterfaceLine, range.substr(dash + 1), true);
            if (!to) {
                return;
            }
        }
        // The call takes the interface counted from 1, hence n + 1, while the tables here are
        // indexed with `n`.
        if (AddHostRange(trial, n + 1, *from, *to)) {
            continue;
        }
        if (trial.NumIPinterval[n] >= kMaxHostRanges) {
            Refuse(kInterfaceLine,
                   "more than " + Decimal(kMaxHostRanges) + " host ranges on one interface");
        } else if (!ParseDottedAddress(*from) || !ParseDottedAddress(*to)) {
            Refuse(kInterfaceLine, "255.255.255.255 cannot bound a host range");
        } else if (ParseDottedAddress(*from) == 0u) {
            Refuse(kInterfaceLine, QuotedForMessage(range) + ": a host range cannot start at 0");
        } else {
            Refuse(kInterfaceLine, QuotedForMessage(range) + " ends below its start");
        }
        return;
    }
    // Reached only when every range was accepted; the returns above drop `trial` and leave the
    // record without this interface.
    settings_ = trial;
}

void Assigner::AssignNetbiosInterfaces(std::string_view value) {
    // Collected aside and copied at the end, so a refused word leaves the record's choice
    // unchanged. "0 2" sets entries 0 and 2 and clears the rest; an empty value clears all of
    // them.
    uint8_t chosen[kNetbiosAdapters] = {};
    for (const std::string_view word : Words(value)) {
        const std::optional<uint32_t> adapter = ParseDecimal(word);
        if (!adapter || *adapter >= static_cast<uint32_t>(kNetbiosAdapters)) {
            Refuse(kNetbiosInterfacesLine, QuotedForMessage(word) +
                                               " is not an adapter number 0 to " +
                                               Decimal(kNetbiosAdapters - 1));
            return;
        }
        if (chosen[*adapter] != 0) {
            Refuse(kNetbiosInterfacesLine, "adapter " + Decimal(*adapter) + " is named twice");
            return;
        }
        chosen[*adapter] = 1;
    }
    std::copy(std::begin(chosen), std::end(chosen), settings_.NBnumInt);
    netbiosGiven_ = true;
}

// Has to wait for the end because NBinterface and the adapter list may come in either order. For
// `set`, the field is recomputed only if the adapters were given too, so changing Interval alone
// does not alter a stored NBinterface.
void Assigner::Finish() {
    if (!nbInterfaceGiven_ && (wholeText_ || netbiosGiven_)) {
        settings_.NBinterface = AnyAdapterChosen(settings_) ? 1 : 0;
    }
}

}  // namespace

std::string DescribeSettingsTextError(const std::string& source, const SettingsTextError& error) {
    std::string text = source;
    if (error.line > 0) {
        text += " line " + Decimal(static_cast<int64_t>(error.line));
    }
    text += ": ";
    if (!error.setting.empty()) {
        const std::string shown = QuotedForMessage(error.setting);
        // A plain name goes without its quotes.
        text += shown.substr(1, shown.size() - 2) == error.setting ? error.setting : shown;
        text += ": ";
    }
    return text + error.reason;
}

std::string FormatSettingsText(const ScanSettings& settings) {
    ScanSettings record = settings;  // the accessors hand out writable fields
    std::string out = kHeader;
    for (const Scalar& scalar : kScalars) {
        // With adapters 0 and 2 chosen and NBinterface set, the line is left out and Finish
        // restores the 1. With no adapter chosen and NBinterface set, it is printed as yes, since
        // Finish would make it 0.
        if (scalar.name == kNBinterface) {
            // Shown only when it is not what the adapter choice makes of it.
            if ((record.NBinterface != 0) == AnyAdapterChosen(record)) {
                continue;
            }
        }
        AppendComment(out, scalar.comment);
        AppendScalar(out, scalar, record);
    }

    out += kNetbiosComment;
    std::string adapters;
    for (int n = 0; n < kNetbiosAdapters; ++n) {
        if (record.NBnumInt[n] != 0) {
            adapters += (adapters.empty() ? "" : " ") + Decimal(n);
        }
    }
    AppendLine(out, kNetbiosInterfacesLine, adapters);

    out += kPingComment;
    // The record may come with any count, so each of the three counts is limited to its table
    // before it is used as a loop bound.
    for (int i = 0; i < std::clamp(record.NumPing, 0, kMaxPingRanges); ++i) {
        AppendLine(out, kPingLine,
                   DottedAddress(record.PingStart[i]) + "-" + DottedAddress(record.PingStop[i]));
    }

    out += kInterfaceComment;
    for (int k = 0; k < std::clamp(record.NumIPaddr, 0, kMaxInterfaces); ++k) {
        std::string line = DottedAddress(record.AddrInfoIP[k].address);
        const HostRanges& ranges = record.HostInterval[k];
        for (int j = 0; j < std::clamp(record.NumIPinterval[k], 0, kMaxHostRanges); ++j) {
            // Host ranges are stored in host byte order, so BoundText converts them; the ping
            // bounds above are in network order and go to DottedAddress directly. A range of one
            // host prints both bounds, as in 20-20, and reads back the same.
            line += " " + BoundText(ranges.start[j]) + "-" + BoundText(ranges.stop[j]);
        }
        AppendLine(out, kInterfaceLine, line);
    }
    return out;
}

std::optional<ScanSettings> ParseSettingsText(std::string_view text,
                                              std::vector<SettingsTextError>& errors) {
    ScanSettings settings;
    Assigner assigner(settings, true);
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank and comment lines count too, so the number in a message is the one an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        // A "#" starts a comment only at the beginning of a line. In "AutoRun = yes # x" the value
        // is "yes # x", which is refused, and in a path the sign belongs to the name.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first equals sign, so a path may contain others.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            assigner.errors().push_back(
                {lineNumber, "", QuotedForMessage(line) + " is not a setting: NAME = VALUE"});
            continue;
        }
        assigner.Assign(lineNumber, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
    }
    assigner.Finish();
    errors = std::move(assigner.errors());
    if (!errors.empty()) {
        return std::nullopt;
    }
    return settings;
}

bool ApplySettingAssignments(ScanSettings& settings, std::span<const std::string> assignments,
                             std::vector<SettingsTextError>& errors) {
    // Assignments go to a copy that replaces `settings` only when none was refused, so the
    // caller's record is either changed as a whole or not at all.
    ScanSettings changed = settings;
    Assigner assigner(changed, false);
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        const std::string_view assignment = assignments[i];
        const std::size_t equals = assignment.find('=');
        if (equals == std::string_view::npos) {
            assigner.errors().push_back(
                {i + 1, "", QuotedForMessage(assignment) + " is not NAME=VALUE"});
            continue;
        }
        assigner.Assign(i + 1, Trim(assignment.substr(0, equals)),
                        Trim(assignment.substr(equals + 1)));
    }
    assigner.Finish();
    errors = std::move(assigner.errors());
    if (!errors.empty()) {
        return false;
    }
    settings = changed;
    return true;
}

// True for the first line that is neither blank nor a comment, even if it is no valid setting. It
// tells a text with content from one that is empty or only comments, which ParseSettingsText would
// accept as the defaults.
bool HoldsASettingLine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') {
            return true;
        }
    }
    return false;
}

// Decides by the first line that is neither blank nor a comment: "[Nodulex]" means a profile,
// "AutoRun = yes" does not. Lines starting with ";" are skipped as well, although the settings
// text has no such comments. A text without any deciding line is not taken for a profile.
bool LooksLikeProfile(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (IsBlank(line.front()) || line.front() == '\r')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        return line.front() == '[';
    }
    return false;
}

}  // namespace nodulex
