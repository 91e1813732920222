#include "inventory/page_query.h"

#include <algorithm>
#include <array>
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
constexpr std::string_view kAscending = "asc";
constexpr std::string_view kDescending = "desc";

// A value a person may type and the page shows again: no control characters (a NUL would cut
// it short in the database's hands, a line end has no place in a name).
bool Printable(std::string_view value) {
    std::string printable;
    AppendPrintable(printable, value);
    return printable == value;
}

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
            TakeOrder(field.value);
        } else if (field.name == kSinceParameter) {
            TakeSince(field.value);
        }
    }

  private:
    // The first of the parameter's fields counts; an empty value stands for none.
    bool First(std::string_view name) {
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) {
            return false;
        }
        seen_.emplace_back(name);
        return true;
    }

    std::optional<std::string> TakeText(std::string_view name, const std::string& value,
                                        std::size_t limit, std::string_view instead) {
        if (!First(name) || value.empty()) {
            return std::nullopt;
        }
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
        for (const ColumnName& name : kColumnKeys) {
            if (value == name.key) {
                outcome_.query.sort = name.column;
                return;
            }
        }
        outcome_.notes.push_back(
            Ignored(kSortParameter, value, "no column", "the hosts are sorted by site"));
    }

    void TakeOrder(const std::string& value) {
        if (!First(kOrderParameter) || value.empty()) {
            return;
        }
        if (value == kAscending || value == kDescending) {
            outcome_.query.order =
                value == kAscending ? SortOrder::kAscending : SortOrder::kDescending;
            return;
        }
        outcome_.notes.push_back(
            Ignored(kOrderParameter, value, "neither asc nor desc", "ascending order"));
    }

    void TakeSince(const std::string& value) {
        if (!First(kSinceParameter) || value.empty()) {
            return;
        }
        const std::string instead =
            "the changes since " + std::string(kDefaultSince) + " are shown";
        std::optional<history::Seconds> since;
        if (value.size() <= kMaxSinceParameter) {
            since = history::ParseSince(value, now_);
        }
        if (!since) {
            outcome_.notes.push_back(Ignored(kSinceParameter, value, "no time", instead));
            return;
        }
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
    outcome.query.sinceTime = history::ParseSince(kDefaultSince, now).value_or(0);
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
    return kColumnKeys.front().key;
}

std::string_view OrderKey(SortOrder order) {
    return order == SortOrder::kAscending ? kAscending : kDescending;
}

std::string QueryStringFor(const PageQuery& query, HostColumn column, SortOrder order) {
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
    add(kSortParameter, ColumnKey(column));
    add(kOrderParameter, OrderKey(order));
    return text;
}

}  // namespace nodulex::inventory
