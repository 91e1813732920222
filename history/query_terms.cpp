/*
 * Turns typed text into the terms the history store is asked with, and a stored time back into
 * text. ParseHistoryKey tries a MAC and then an IPv4 address, and QueryHistory uses the kind it
 * found to choose the store's lookup. ParseSince tries '@' seconds, a span, a UTC time and a local
 * time, in that order. Text that fits no accepted form gives nullopt instead of a best guess.
 * Nothing is kept between calls, and the current time is passed in as `now`.
 */
#include "history/query_terms.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <limits>

#include "common/printable_text.h"

namespace nodulex::history {

namespace {

constexpr std::size_t kMacDigits = 12;
constexpr std::size_t kMacGroupDigits = 4;  // "001b-214d-0002"

// A span is its number times `seconds`: "90s" is 90 and "2w" is 2 * 604800 = 1209600.
struct Unit {
    char suffix;
    Seconds seconds;
};
constexpr std::array<Unit, 5> kUnits = {{
    {'s', 1},
    {'m', 60},
    {'h', 60 * 60},
    {'d', 24 * 60 * 60},
    {'w', 7 * 24 * 60 * 60},
}};
// A span longer than this is no span a history holds (ten thousand years).
constexpr Seconds kLongestSpan = Seconds{10'000} * 365 * 24 * 60 * 60;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The digits of `text` when it is groups of `group` hex digits separated by one of `separators`
// (the same one throughout), or all twelve together when `group` is 12.
std::optional<std::string> Digits(std::string_view text, std::size_t group,
                                  std::string_view separators) {
    // With groups of 2 there are 6 groups and 5 separators, 17 characters; groups of 4 give 14,
    // and one group of 12 gives 12. The lengths differ, so a text can pass for one grouping at
    // most.
    const std::size_t groups = kMacDigits / group;
    if (text.size() != kMacDigits + (groups - 1)) {
        return std::nullopt;
    }
    std::string digits;
    char separator = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A separator follows each group but the last: for groups of 4 these are the indexes 4 and
        // 9. For a group of 12 the condition is never met, as the text ends at index 11.
        if ((i + 1) % (group + 1) == 0) {
            if (separators.find(c) == std::string_view::npos ||
                (separator != '\0' && c != separator)) {
                return std::nullopt;
            }
            separator = c;
        } else if (IsHex(c)) {
            digits += Lower(c);
        } else {
            return std::nullopt;
        }
    }
    return digits;
}

bool ParseNumber(std::string_view text, Seconds& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        // The limit is checked before the multiplication, so that value * 10 + 9 still fits in
        // Seconds and the sum cannot overflow.
        if (c < '0' || c > '9' || value > (std::numeric_limits<Seconds>::max() - 9) / 10) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// "YYYY-MM-DD", optionally followed by ' ' or 'T' and "HH:MM" or "HH:MM:SS", in local time,
// or in UTC for `utc` (an ISO 8601 time that ended in 'Z').
std::optional<Seconds> ParseTime(std::string_view text, bool utc) {
    constexpr std::string_view kDate = "0000-00-00";
    constexpr std::string_view kMinute = "00:00";
    constexpr std::string_view kSecond = "00:00:00";
    const auto fits = [](std::string_view part, std::string_view shape) {
        if (part.size() != shape.size()) {
            return false;
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const bool digit = part[i] >= '0' && part[i] <= '9';
            if (shape[i] == '0' ? !digit : part[i] != shape[i]) {
                return false;
            }
        }
        return true;
    };
    // Reads digits without checking them, so it may be used just on the parts that `fits` has
    // accepted.
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() < kDate.size() || !fits(text.substr(0, kDate.size()), kDate)) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(5, 2) - 1;
    local.tm_mday = number(8, 2);
    // A negative value has mktime work out itself whether summer time is in force at that local
    // time.
    local.tm_isdst = -1;
    if (text.size() > kDate.size()) {
        const char between = text[kDate.size()];
        const std::string_view clock = text.substr(kDate.size() + 1);
        if ((between != ' ' && between != 'T') ||
            (!fits(clock, kMinute) && !fits(clock, kSecond))) {
            return std::nullopt;
        }
        local.tm_hour = number(kDate.size() + 1, 2);
        local.tm_min = number(kDate.size() + 4, 2);
        local.tm_sec = clock.size() == kSecond.size() ? number(kDate.size() + 7, 2) : 0;
    }
    if (local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 60) {
        return std::nullopt;
    }
    // The conversion normalises `local` in place, so the day asked for is kept to compare:
    // 2024-02-30 becomes March 1, and 1 is not 30.
    const int day = local.tm_mday;
    const std::time_t time = utc ? timegm(&local) : std::mktime(&local);
    if (time == static_cast<std::time_t>(-1) || local.tm_mday != day) {
        return std::nullopt;  // a day the month does not have
    }
    return static_cast<Seconds>(time);
}

}  // namespace

std::optional<std::string> NormaliseMac(std::string_view text) {
    std::optional<std::string> digits = Digits(text, 2, ":-");
    if (!digits) {
        digits = Digits(text, kMacGroupDigits, ".-");
    }
    if (!digits) {
        digits = Digits(text, kMacDigits, "");
    }
    if (!digits) {
        return std::nullopt;
    }
    // All three forms end as the same twelve lower-case digits, so one MAC has one stored text:
    // "00:1B:21:4D:00:02" gives "001b-214d-0002".
    return digits->substr(0, 4) + "-" + digits->substr(4, 4) + "-" + digits->substr(8, 4);
}

std::optional<HistoryKey> ParseHistoryKey(std::string_view text) {
    if (const std::optional<std::string> mac = NormaliseMac(text)) {
        return HistoryKey{HistoryKey::Kind::kMac, *mac};
    }
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string address(text);
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
        return HistoryKey{HistoryKey::Kind::kAddress, address};
    }
    return std::nullopt;
}

std::optional<Seconds> ParseSince(std::string_view text, Seconds now) {
    Seconds value = 0;
    if (text.starts_with('@')) {
        return ParseNumber(text.substr(1), value) ? std::optional(value) : std::nullopt;
    }
    if (!text.empty()) {
        for (const Unit& unit : kUnits) {
            if (text.back() == unit.suffix && ParseNumber(text.substr(0, text.size() - 1), value)) {
                // Dividing the limit keeps the product below from overflowing: for weeks
                // 315360000000 / 604800 is 521428, so "521428w" is accepted and "521429w" is not.
                if (value > kLongestSpan / unit.seconds) {
                    return std::nullopt;
                }
                return now - value * unit.seconds;
            }
        }
    }
    // A time written in UTC, as the query commands print their times.
    if (text.size() > 1 && text.back() == 'Z' &&
        text.find_first_of(" T") != std::string_view::npos) {
        // The 'Z' is taken off, since ParseTime knows just the clock shapes without it. A bare
        // date with a 'Z' does not come here and is refused below.
        return ParseTime(text.substr(0, text.size() - 1), true);
    }
    return ParseTime(text, false);
}

std::string IsoUtc(Seconds time) {
    if (time == 0) {
        return std::string();
    }
    const std::time_t when = static_cast<std::time_t>(time);
    std::tm utc{};
    char text[32];
    if (gmtime_r(&when, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        // A year that gmtime_r cannot represent, or a text too long for the buffer, falls back to
        // the plain number of seconds.
        return std::to_string(time);
    }
    return text;
}

bool IsSiteName(std::string_view text) {
    return !text.empty() && text.size() <= kMaxSiteLength && IsPrintableUtf8(text);
}

std::string SiteNameRule() {
    return "a site name is 1 to " + std::to_string(kMaxSiteLength) +
           " bytes of UTF-8 without control characters";
}

StoreStatus QueryHistory(InventoryStore& store, const HistoryKey& key, const SiteScope& site,
                         HostHistory& history) {
    return key.kind == HistoryKey::Kind::kMac ? store.HistoryOfMac(key.value, site, history)
                                              : store.HistoryOfAddress(key.value, site, history);
}

StoreStatus QueryHistory(InventoryStore& store, const HistoryKey& key, const SiteScope& site,
                         const HistoryBounds& bounds, HostHistory& history) {
    return key.kind == HistoryKey::Kind::kMac
               ? store.BoundedHistoryOfMac(key.value, site, bounds, history)
               : store.BoundedHistoryOfAddress(key.value, site, bounds, history);
}

}  // namespace nodulex::history
