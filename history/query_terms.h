// What a person types to ask the history, made into what the store asks for: a MAC or an
// address to look up, a time to list changes since; and the times as they are shown back. Pure
// functions, for the query commands and the inventory page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "history/inventory_store.h"

namespace nodulex::history {

// The MAC text the history stores ("001b-214d-0002") for a MAC in any usual writing: six
// pairs separated by ':' or '-' ("00:1B:21:4D:00:02"), three groups of four separated by '.'
// or '-' ("001b.214d.0002"), or twelve hex digits; either case.
std::optional<std::string> NormaliseMac(std::string_view text);

struct HistoryKey {
    enum class Kind { kMac, kAddress };
    Kind kind = Kind::kMac;
    std::string value;  // the stored MAC text, or a dotted IPv4 address
};

// A MAC (NormaliseMac) or a dotted IPv4 address in its strict form.
std::optional<HistoryKey> ParseHistoryKey(std::string_view text);

// The time a "since" stands for: a span back from `now` ("90s", "30m", "24h", "7d", "2w"), a
// local date or date and time ("2024-05-01", "2024-05-01 08:30", "2024-05-01T08:30:15"), the
// same in UTC with a final 'Z' ("2024-05-01T08:30:15Z"), or seconds since 1970 after '@'
// ("@1714550400").
std::optional<Seconds> ParseSince(std::string_view text, Seconds now);

// A time as the queries and the inventory page show it: ISO 8601 UTC,
// "2024-05-01T08:30:15Z" (what ParseSince takes back); empty for 0 (never).
std::string IsoUtc(Seconds time);

// Whether `text` may name a site (the daemon's --site, the queries' --site): 1 to
// kMaxSiteLength bytes of printable UTF-8, so that the inventory page can show and select it.
bool IsSiteName(std::string_view text);
// What IsSiteName asks for, for a usage error: "a site name is 1 to 64 bytes of ...".
std::string SiteNameRule();

// The history of the MAC or address `key` names.
StoreStatus QueryHistory(InventoryStore& store, const HistoryKey& key, const SiteScope& site,
                         HostHistory& history);
// The same bounded as a page reads it.
StoreStatus QueryHistory(InventoryStore& store, const HistoryKey& key, const SiteScope& site,
                         const HistoryBounds& bounds, HostHistory& history);

}  // namespace nodulex::history
