#include "inventory/page_query.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "common/cgi_form.h"
#include "common/printable_text.h"
#include "history/query_terms.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {

namespace {

struct ColumnName {
    HostColumn column;
    std::string_view key;
};
constexpr std::array<ColumnName, 13> kColumnKeys = {{
    {HostColumn::kSite, "site"},
    {HostColumn::kAddress, "ip"},
    {HostColumn::kMac, "mac"},
    {HostColumn::kMaker, "maker"},
    {HostColumn::kNetbiosName, "netbios"},
    {HostColumn::kHostName, "name"},
    {HostColumn::kFirstSeen, "first"},
    {HostColumn::kLastSeen, "last"},
    {HostColumn::kState, "state"},
    {HostColumn::kDhcpName, "dhcp"},
    {HostColumn::kVendorClass, "class"},
    {HostColumn::kServices, "services"},
    {HostColumn::kIpv6, "ipv6"},
}};
struct ChangeColumnName {
    ChangeColumn column;
    std::string_view key;
};
constexpr std::array<ChangeColumnName, 9> kChangeColumnKeys = {{
    {ChangeColumn::kTime, "time"},
    {ChangeColumn::kSite, "site"},
    {ChangeColumn::kKind, "change"},
    {ChangeColumn::kAddress, "ip"},
    {ChangeColumn::kMac, "mac"},
    {ChangeColumn::kMaker, "maker"},
    {ChangeColumn::kNetbiosName, "netbios"},
    {ChangeColumn::kHostName, "name"},
    {ChangeColumn::kBefore, "before"},
}};
struct StateName {
    StateFilter state;
    std::string_view key;
};
constexpr std::array<StateName, 3> kStateKeys = {{
    {StateFilter::kPresent, "present"},
    {StateFilter::kGone, "gone"},
    {StateFilter::kRandom, "random"},
}};
constexpr std::string_view kCsv = "csv";
constexpr std::string_view kJson = "json";
constexpr std::string_view kHostsTable = "hosts";
constexpr std::string_view kChangesTable = "changes";
constexpr std::string_view kAscending = "asc";
constexpr std::string_view kDescending = "desc";

// A value a person may type and the page shows again: no control characters (a NUL would cut
// it short in the database's hands, a line end has no place in a name).
bool Printable(std::string_view value) {
    // AppendPrintable replaces control characters, so a copy equal to the original shows that
    // there were none. A question mark that was really typed stays the same and passes.
    std::string printable;
    AppendPrintable(printable, value);
    return printable == value;
}

// Builds plain text, which the page escapes when it shows the note. An unknown sort key gives
// "Ignored sort", the quoted value, then "(no column): the hosts are sorted by site."
std::string Ignored(std::string_view name, std::string_view value, std::string_view why,
                    std::string_view instead) {
    return "Ignored " + std::string(name) + " " + QuotedForMessage(value) + " (" +
           std::string(why) + "): " + std::string(instead) + ".";
}

class QueryReader {
  public:
    QueryReader(history::Seconds now, QueryOutcome& outcome) : now_(now), outcome_(outcome) {}

    void Take(const FormField& field) {
        if (field.name == kSiteParameter) {
            if (auto site = TakeText(kSiteParameter, field.value, kMaxSiteParameter,
                                     "every site is shown")) {
                outcome_.query.site = std::move(site);
            }
        } else if (field.name == kTextParameter) {
            if (auto text = TakeText(kTextParameter, field.value, kMaxTextParameter,
                                     "no text is looked for")) {
                outcome_.query.text = std::move(*text);
            }
        } else if (field.name == kSortParameter) {
            TakeSort(field.value);
        } else if (field.name == kOrderParameter) {
            TakeOrder(kOrderParameter, field.value, outcome_.query.order, "ascending order");
        } else if (field.name == kChangeOrderParameter) {
            TakeOrder(kChangeOrderParameter, field.value, outcome_.query.changeOrder,
                      "the changes newest first");
        } else if (field.name == kChangeSortParameter) {
            TakeKey(kChangeSortParameter, field.value, kChangeColumnKeys, outcome_.query.changeSort,
                    "no column", "the changes by time");
        } else if (field.name == kStateParameter) {
            TakeKey(kStateParameter, field.value, kStateKeys, outcome_.query.state,
                    "neither present, gone nor random", "every host is shown");
        } else if (field.name == kKindParameter) {
            TakeKind(field.value);
        } else if (field.name == kFormatParameter) {
            TakeChoice(kFormatParameter, field.value, kCsv, kJson, PageFormat::kCsv,
                       PageFormat::kJson, outcome_.query.format, "the page is shown");
        } else if (field.name == kTableParameter) {
            TakeChoice(kTableParameter, field.value, kHostsTable, kChangesTable,
                       ExportTable::kHosts, ExportTable::kChanges, outcome_.query.table,
                       "the hosts are taken");
        } else if (field.name == kSinceParameter) {
            TakeSince(field.value);
        }
    }

  private:
    // The first of the parameter's fields counts; an empty value stands for none.
    bool First(std::string_view name) {
        // The name is recorded before its value is checked, so a bad or empty first value still
        // uses up the parameter: "sort=foo&sort=mac" leaves the hosts sorted by site.
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) {
            return false;
        }
        // Storing a view is enough because the callers pass the parameter constants, not the name
        // inside the field, which is gone after the loop.
        seen_.emplace_back(name);
        return true;
    }

    std::optional<std::string> TakeText(std::string_view name, const std::string& value,
                                        std::size_t limit, std::string_view instead) {
        // First must run even for an empty value, so it stands on the left of the test. An empty
        // field is normal, as the form sends it for an unused filter, and gets no note.
        if (!First(name) || value.empty()) {
            return std::nullopt;
        }
        // The limit itself is allowed: a text of 64 bytes passes and one of 65 is refused.
        if (value.size() > limit) {
            outcome_.notes.push_back(Ignored(
                name, value, "longer than " + std::to_string(limit) + " characters", instead));
            return std::nullopt;
        }
        if (!Printable(value)) {
            outcome_.notes.push_back(Ignored(name, value, "a control character", instead));
            return std::nullopt;
        }
        return value;
    }

    void TakeSort(const std::string& value) {
        if (!First(kSortParameter) || value.empty()) {
            return;
        }
        // The match is exact, so "MAC" in capitals is no column and gets the note.
        for (const ColumnName& name : kColumnKeys) {
            if (value == name.key) {
                outcome_.query.sort = name.column;
                return;
            }
        }
        outcome_.notes.push_back(
            Ignored(kSortParameter, value, "no column", "the hosts are sorted by site"));
    }

    void TakeOrder(std::string_view name, const std::string& value, SortOrder& order,
                   std::string_view instead) {
        TakeChoice(name, value, kAscending, kDescending, SortOrder::kAscending,
                   SortOrder::kDescending, order, instead, "neither asc nor desc");
    }

    // One of two values.
    template <typename Value>
    void TakeChoice(std::string_view name, const std::string& value, std::string_view first,
                    std::string_view second, Value firstValue, Value secondValue, Value& into,
                    std::string_view instead, std::string_view why = {}) {
        if (!First(name) || value.empty()) {
            return;
        }
        if (value == first || value == second) {
            into = value == first ? firstValue : secondValue;
            return;
        }
        const std::string neither = "neither " + std::string(first) + " nor " + std::string(second);
        outcome_.notes.push_back(
            Ignored(name, value, why.empty() ? std::string_view(neither) : why, instead));
    }

    // One of a table's keys.
    template <typename Keys, typename Value>
    void TakeKey(std::string_view name, const std::string& value, const Keys& keys, Value& into,
                 std::string_view why, std::string_view instead) {
        if (!First(name) || value.empty()) {
            return;
        }
        for (const auto& key : keys) {
            if (value == key.key) {
                if constexpr (std::is_same_v<Value, StateFilter>) {
                    into = key.state;
                } else {
                    into = key.column;
                }
                return;
            }
        }
        outcome_.notes.push_back(Ignored(name, value, why, instead));
    }

    void TakeKind(const std::string& value) {
        if (!First(kKindParameter) || value.empty()) {
            return;
        }
        if (const auto kind = history::ChangeKindFromName(value)) {
            outcome_.query.kind = kind;
            return;
        }
        outcome_.notes.push_back(
            Ignored(kKindParameter, value, "no kind of change", "every change is shown"));
    }

    void TakeSince(const std::string& value) {
        if (!First(kSinceParameter) || value.empty()) {
            return;
        }
        const std::string instead =
            "the changes since " + std::string(kDefaultSince) + " are shown";
        std::optional<history::Seconds> since;
        // An overlong value never reaches ParseSince; it leaves the result empty and gets the same
        // note as one that cannot be read.
        if (value.size() <= kMaxSinceParameter) {
            since = history::ParseSince(value, now_);
        }
        if (!since) {
            outcome_.notes.push_back(Ignored(kSinceParameter, value, "no time", instead));
            return;
        }
        // The two fields are set together or not at all. The text goes back into the form and the
        // links, where "7d" stays relative, while the store is asked with the resolved time.
        outcome_.query.since = value;
        outcome_.query.sinceTime = *since;
    }

    history::Seconds now_;
    QueryOutcome& outcome_;
    std::vector<std::string_view> seen_;
};

}  // namespace

QueryOutcome ParsePageQuery(std::string_view queryString, history::Seconds now) {
    QueryOutcome outcome;
    // Set before anything can return, because the member's own default of 0 does not match its
    // default text "7d".
    outcome.query.sinceTime = history::ParseSince(kDefaultSince, now).value_or(0);
    // An overlong string is refused whole rather than cut, since a cut could fall inside a value.
    // Exactly 1024 bytes are still read.
    if (queryString.size() > kMaxQueryString) {
        outcome.tooLong = true;
        return outcome;
    }
    QueryReader reader(now, outcome);
    for (const FormField& field : SplitFormFields(queryString)) {
        reader.Take(field);
    }
    return outcome;
}

std::string_view ColumnKey(HostColumn column) {
    for (const ColumnName& name : kColumnKeys) {
        if (name.column == column) {
            return name.key;
        }
    }
    // Reached only by a value that is no enumerator, since the table holds all nine.
    return kColumnKeys.front().key;
}

std::string_view OrderKey(SortOrder order) {
    return order == SortOrder::kAscending ? kAscending : kDescending;
}

std::string_view ChangeColumnKey(ChangeColumn column) {
    for (const ChangeColumnName& name : kChangeColumnKeys) {
        if (name.column == column) {
            return name.key;
        }
    }
    return kChangeColumnKeys.front().key;
}

std::string_view StateKey(StateFilter state) {
    for (const StateName& name : kStateKeys) {
        if (name.state == state) {
            return name.key;
        }
    }
    return {};
}

std::string QueryStringOf(const PageQuery& query) {
    const PageQuery defaults;
    std::string text;
    const auto add = [&](std::string_view name, std::string_view value) {
        text += text.empty() ? "" : "&";
        text += name;
        text += '=';
        text += EncodeFormValue(value);
    };
    if (query.site) {
        add(kSiteParameter, *query.site);
    }
    if (!query.text.empty()) {
        add(kTextParameter, query.text);
    }
    if (query.since != kDefaultSince) {
        add(kSinceParameter, query.since);
    }
    if (query.state != StateFilter::kAny) {
        add(kStateParameter, StateKey(query.state));
    }
    if (query.kind) {
        add(kKindParameter, history::ChangeKindName(*query.kind));
    }
    add(kSortParameter, ColumnKey(query.sort));
    add(kOrderParameter, OrderKey(query.order));
    if (query.changeSort != defaults.changeSort || query.changeOrder != defaults.changeOrder) {
        add(kChangeSortParameter, ChangeColumnKey(query.changeSort));
        add(kChangeOrderParameter, OrderKey(query.changeOrder));
    }
    if (query.format != PageFormat::kHtml) {
        add(kFormatParameter, query.format == PageFormat::kCsv ? kCsv : kJson);
    }
    if (query.table != ExportTable::kHosts) {
        add(kTableParameter, kChangesTable);
    }
    return text;
}

std::string QueryStringFor(const PageQuery& query, HostColumn column, SortOrder order) {
    PageQuery sorted = query;
    sorted.sort = column;
    sorted.order = order;
    return QueryStringOf(sorted);
}

}  // namespace nodulex::inventory
