#include "history/page_queries.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "history/store_rows.h"

namespace nodulex::history {

namespace {

constexpr ChangeKind kKnownKinds[] = {
    ChangeKind::kNew,     ChangeKind::kRandom, ChangeKind::kMacChanged, ChangeKind::kMoved,
    ChangeKind::kRenamed, ChangeKind::kGone,   ChangeKind::kBack,       ChangeKind::kConflict};

// What texts the database cannot match as TextMatches does: a ':' (a MAC written with colons), a
// line end (which separates the texts of page_text); in the hosts' texts also what separates
// the parts of the services column, which the database keeps in another form than the column
// shows (", " and ": " there, line ends here).
constexpr std::string_view kChangeTextBreaks = ":\n";
constexpr std::string_view kHostTextBreaks = ": ,\n";

constexpr char kHostColumns[] =
    "site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, "
    "missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6";
constexpr char kChangeColumns[] =
    "c.site, c.seen_at, c.kind, c.host_key, c.mac, c.ip, c.vendor, c.netbios_name, c.host_name, "
    "c.old_mac, c.old_ip, c.old_netbios_name, c.old_host_name, c.answers, c.mdns_name, "
    "c.old_mdns_name, c.id";
constexpr char kNotLoopback[] = "ip NOT LIKE '127.%'";
// Every site that has hosts, each found by the index instead of reading every host.
constexpr char kSelectSites[] =
    "WITH RECURSIVE s(site) AS (SELECT MIN(site) FROM hosts WHERE ip NOT LIKE '127.%' "
    "UNION ALL SELECT (SELECT MIN(h.site) FROM hosts h WHERE h.site > s.site AND "
    "h.ip NOT LIKE '127.%') FROM s WHERE s.site IS NOT NULL) "
    "SELECT site FROM s WHERE site IS NOT NULL";
constexpr char kCountHosts[] = "SELECT COUNT(*) FROM hosts WHERE ip NOT LIKE '127.%'";

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FoldedText(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), Folded);
    return folded;
}

// The SQL of one dialect for what the rule compares.
class Dialect {
  public:
    explicit Dialect(SqlDialect dialect) : sqlite_(dialect == SqlDialect::kSqlite) {}
    bool Sqlite() const { return sqlite_; }

    // ASCII letters folded; texts compared by their bytes.
    std::string Fold(const std::string& x) const {
        return sqlite_ ? "lower(" + x + ")" : "lower(" + x + " COLLATE \"C\")";
    }
    std::string Bytes(const std::string& x) const { return sqlite_ ? x : x + " COLLATE \"C\""; }
    // Whether `x`, folded, holds the folded text of parameter `p`, byte for byte.
    std::string Holds(const std::string& x, const std::string& p) const {
        return sqlite_ ? "instr(CAST(lower(" + x + ") AS BLOB), CAST(" + p + " AS BLOB)) > 0"
                       : "strpos(lower(" + x + " COLLATE \"C\"), " + p + ") > 0";
    }
    // Whether the folded texts of a row (a page_text column) hold the folded text of `p`.
    std::string InPageText(const std::string& pageText, const std::string& p) const {
        return sqlite_ ? "instr(" + pageText + ", CAST(" + p + " AS BLOB)) > 0"
                       : "strpos(" + pageText + ", " + p + ") > 0";
    }
    // The condition that the texts of `table`'s rows that its orders look at are all ASCII
    // (page_ascii): PostgreSQL keeps other bytes in a form whose order is not theirs. "" when
    // the dialect keeps them as they are.
    std::string AllAscii(const std::string& table) const {
        return sqlite_ ? "" : table + "page_ascii";
    }

  private:
    bool sqlite_;
};

// A statement's condition and the values of its parameters, numbered as they are added.
class Where {
  public:
    explicit Where(std::vector<SqlValue> values = {}) : values_(std::move(values)) {}
    std::string Param(std::string text) {
        values_.push_back({true, std::move(text), 0});
        return "$" + std::to_string(values_.size());
    }
    std::string Param(std::int64_t number) {
        values_.push_back({false, {}, number});
        return "$" + std::to_string(values_.size());
    }
    void And(const std::string& condition) {
        if (!condition.empty()) {
            sql_ += (sql_.empty() ? "" : " AND ") + condition;
        }
    }
    const std::string& sql() const { return sql_; }
    const std::vector<SqlValue>& values() const { return values_; }

  private:
    std::string sql_;
    std::vector<SqlValue> values_;
};

// How a text filter goes into SQL: whole, when the database matches it as the rule does;
// otherwise by its plain parts, which every row it matches holds, the rule deciding the rest.
struct TextPlan {
    bool exact = true;
    std::vector<std::string> parts;  // folded; each must occur
    bool macRule = false;            // a ':' makes TextMatches look in the MACs without '-'
};

TextPlan PlanText(std::string_view text, std::string_view breaks, const Dialect& dialect) {
    TextPlan plan;
    if (text.empty()) {
        return plan;
    }
    const auto breaksAt = [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return breaks.find(c) != std::string_view::npos ||
               (!dialect.Sqlite() && (byte == 0 || byte >= 0x80));
    };
    plan.exact = std::none_of(text.begin(), text.end(), breaksAt);
    plan.macRule = text.find(':') != std::string_view::npos;
    std::string part;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || breaksAt(text[at])) {
            if (!part.empty() &&
                std::find(plan.parts.begin(), plan.parts.end(), part) == plan.parts.end()) {
                plan.parts.push_back(part);
            }
            part.clear();
        } else {
            part += Folded(text[at]);
        }
    }
    if (plan.exact) {
        plan.parts = {FoldedText(text)};
    }
    return plan;
}

void AddText(Where& where, const TextPlan& plan, const Dialect& dialect,
             const std::string& pageText, const std::vector<std::string>& macs) {
    for (const std::string& part : plan.parts) {
        const std::string p = where.Param(part);
        std::string any = dialect.InPageText(pageText, p);
        if (plan.macRule) {
            for (const std::string& mac : macs) {
                any += " OR " + dialect.Holds("replace(" + mac + ", '-', '')", p);
            }
        }
        where.And("(" + any + ")");
    }
}

// An ORDER BY list, and the table (its prefix) when it orders by texts whose bytes it must see
// as they are.
struct Order {
    std::vector<std::pair<std::string, bool>> keys;  // expression, descending
    std::optional<std::string> texts;
    void Add(const std::string& key, bool descending) { keys.emplace_back(key, descending); }
    std::string Sql() const {
        std::string sql;
        for (const auto& [key, descending] : keys) {
            sql += (sql.empty() ? "" : ", ") + key + (descending ? " DESC" : "");
        }
        return sql;
    }
};

void AddSite(Order& order, const Dialect& dialect, const std::string& site, bool descending) {
    order.Add(dialect.Fold(site), descending);
    order.Add(dialect.Bytes(site), descending);
}

// By the address's number (ip_number), then by its bytes.
void AddAddress(Order& order, const Dialect& dialect, const std::string& table, bool descending) {
    order.Add(table + "ip_number", descending);
    order.Add(dialect.Bytes(table + "ip"), descending);
    order.texts = table;
}

void AddFolded(Order& order, const Dialect& dialect, const std::string& text, bool descending,
               const std::string& table) {
    order.Add(dialect.Fold(text), descending);
    order.texts = table;
}

// The order of CompareHosts; std::nullopt for a column whose text the database does not hold as
// the page shows it.
std::optional<Order> HostOrder(HostColumn column, SortOrder sortOrder, const Dialect& dialect) {
    Order order;
    const bool down = sortOrder == SortOrder::kDescending;
    const std::string shownName = "CASE WHEN host_name = '' THEN mdns_name ELSE host_name END";
    switch (column) {
        case HostColumn::kSite:
            AddSite(order, dialect, "site", down);
            break;
        case HostColumn::kAddress:
            AddAddress(order, dialect, "", down);
            break;
        case HostColumn::kMac:
            AddFolded(order, dialect, "mac", down, "");
            break;
        case HostColumn::kMaker:
            AddFolded(order, dialect, "vendor", down, "");
            break;
        case HostColumn::kNetbiosName:
            AddFolded(order, dialect, "netbios_name", down, "");
            break;
        case HostColumn::kHostName:
            AddFolded(order, dialect, shownName, down, "");
            break;
        case HostColumn::kFirstSeen:
            order.Add("first_seen", down);
            break;
        case HostColumn::kLastSeen:
            order.Add("last_seen", down);
            break;
        case HostColumn::kState:
            order.Add("gone * 2 + random", down);
            break;
        case HostColumn::kDhcpName:
            AddFolded(order, dialect, "dhcp_name", down, "");
            break;
        case HostColumn::kVendorClass:
            AddFolded(order, dialect, "vendor_class", down, "");
            break;
        case HostColumn::kServices:
        case HostColumn::kIpv6:
            return std::nullopt;
    }
    // CompareTies.
    AddSite(order, dialect, "site", false);
    AddAddress(order, dialect, "", false);
    order.Add(dialect.Bytes("mac"), false);
    order.Add(dialect.Bytes("host_key"), false);
    order.texts = "";
    return order;
}

std::string BeforeSql() {
    std::string parts;
    for (const auto& [label, column] : std::initializer_list<std::pair<const char*, const char*>>{
             {"address ", "c.old_ip"},
             {"MAC ", "c.old_mac"},
             {"NetBIOS ", "c.old_netbios_name"},
             {"name ", "c.old_host_name"},
             {"mDNS name ", "c.old_mdns_name"}}) {
        parts += std::string(parts.empty() ? "" : " || ") + "CASE WHEN " + column +
                 " <> '' THEN ', " + label + "' || " + column + " ELSE '' END";
    }
    return "substr(" + parts + ", 3)";  // without the first ", "
}

// The order of CompareChanges.
Order ChangeOrder(ChangeColumn column, SortOrder sortOrder, const Dialect& dialect) {
    Order order;
    const bool down = sortOrder == SortOrder::kDescending;
    switch (column) {
        case ChangeColumn::kTime:
            order.Add("c.seen_at", down);
            order.Add("c.id", false);
            return order;
        case ChangeColumn::kSite:
            AddSite(order, dialect, "c.site", down);
            break;
        case ChangeColumn::kKind:
            order.Add(dialect.Fold("c.kind"), down);
            break;
        case ChangeColumn::kAddress:
            AddAddress(order, dialect, "c.", down);
            break;
        case ChangeColumn::kMac:
            AddFolded(order, dialect, "c.mac", down, "c.");
            break;
        case ChangeColumn::kMaker:
            AddFolded(order, dialect, "c.vendor", down, "c.");
            break;
        case ChangeColumn::kNetbiosName:
            AddFolded(order, dialect, "c.netbios_name", down, "c.");
            break;
        case ChangeColumn::kHostName:
            AddFolded(order, dialect,
                      "CASE WHEN c.host_name = '' THEN c.mdns_name ELSE c.host_name END", down,
                      "c.");
            break;
        case ChangeColumn::kBefore:
            AddFolded(order, dialect, BeforeSql(), down, "c.");
            break;
    }
    order.Add("c.seen_at", true);
    order.Add("c.id", false);
    return order;
}

// The first `limit` of the rows added, in the order of `before`; never more than twice as many
// held at once.
template <typename Record, typename Before>
class FirstRows {
  public:
    FirstRows(std::size_t limit, Before before) : limit_(limit), before_(std::move(before)) {}
    void Add(Record record) {
        if (limit_ == 0) {
            return;
        }
        rows_.push_back(std::move(record));
        if (rows_.size() / 2 >= limit_) {
            Trim();
        }
    }
    std::vector<Record> Take() {
        std::sort(rows_.begin(), rows_.end(), before_);
        if (rows_.size() > limit_) {
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(limit_), rows_.end());
        }
        return std::move(rows_);
    }

  private:
    void Trim() {
        std::nth_element(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(limit_),
                         rows_.end(), before_);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(limit_), rows_.end());
    }

    std::size_t limit_;
    Before before_;
    std::vector<Record> rows_;
};

StoreStatus Count(const PageRunner& run, const std::string& sql,
                  const std::vector<SqlValue>& values, std::size_t& count) {
    return run(sql, values,
               [&](const PageRow& row) { count = static_cast<std::size_t>(row.Int(0)); });
}

// Runs the rows of a selection: in the database's order and cut there when it can sort them
// (on PostgreSQL the rows whose texts are not all ASCII come apart, unsorted), else unsorted.
template <typename Take>
StoreStatus RunRows(const PageRunner& run, const Dialect& dialect, const std::string& with,
                    const std::string& from, const Where& where, const std::optional<Order>& order,
                    std::size_t limit, Take&& take) {
    const std::string select = with + "SELECT " + from + " WHERE " + where.sql();
    if (!order) {
        return run(select, where.values(), take);
    }
    const std::string ascii = order->texts ? dialect.AllAscii(*order->texts) : "";
    Where sorted = where;
    sorted.And(ascii);
    const std::string limitParam = sorted.Param(static_cast<std::int64_t>(
        std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    StoreStatus status = run(with + "SELECT " + from + " WHERE " + sorted.sql() + " ORDER BY " +
                                 order->Sql() + " LIMIT " + limitParam,
                             sorted.values(), take);
    if (status.ok() && !ascii.empty()) {
        Where rest = where;
        rest.And("NOT (" + ascii + ")");
        status = run(with + "SELECT " + from + " WHERE " + rest.sql(), rest.values(), take);
    }
    return status;
}

}  // namespace

StoreStatus SelectHostsWith(const PageRunner& run, SqlDialect sqlDialect,
                            const HostSelection& selection, SelectedHosts& selected) {
    selected = {};
    const Dialect dialect(sqlDialect);
    StoreStatus status =
        run(kSelectSites, {}, [&](const PageRow& row) { selected.sites.push_back(row.Text(0)); });
    if (status.ok()) {
        status = Count(run, kCountHosts, {}, selected.all);
    }
    if (!status.ok()) {
        return status;
    }
    SortSites(selected.sites);

    const HostFilter& filter = selection.filter;
    Where where;
    where.And(kNotLoopback);
    if (filter.site) {
        where.And("site = " + where.Param(*filter.site));
    }
    switch (filter.state) {
        case StateFilter::kAny:
            break;
        case StateFilter::kPresent:
            where.And("gone = 0");
            break;
        case StateFilter::kGone:
            where.And("gone <> 0");
            break;
        case StateFilter::kRandom:
            where.And("random <> 0");
            break;
    }
    const TextPlan plan = PlanText(filter.text, kHostTextBreaks, dialect);
    AddText(where, plan, dialect, "page_text", {"mac"});
    const bool filtered = filter.site || filter.state != StateFilter::kAny || !filter.text.empty();
    if (plan.exact) {
        selected.selected = selected.all;
        if (filtered) {
            status = Count(run, "SELECT COUNT(*) FROM hosts WHERE " + where.sql(), where.values(),
                           selected.selected);
        }
        if (!status.ok() || selected.selected == 0) {
            return status;
        }
    }
    const auto before = [&](const HostRecord& a, const HostRecord& b) {
        return CompareHosts(a, b, selection.sort, selection.order) < 0;
    };
    FirstRows<HostRecord, decltype(before)> first(selection.limit, before);
    std::size_t matched = 0;
    const std::optional<Order> order =
        plan.exact ? HostOrder(selection.sort, selection.order, dialect) : std::nullopt;
    status = RunRows(run, dialect, "", std::string(kHostColumns) + " FROM hosts", where, order,
                     selection.limit, [&](const PageRow& row) {
                         HostRecord record{row.Text(0), HostColumns(row, 1)};
                         if (!plan.exact) {
                             if (!HostSelected(record, filter)) {
                                 return;
                             }
                             ++matched;
                         }
                         first.Add(std::move(record));
                     });
    if (!status.ok()) {
        return status;
    }
    if (!plan.exact) {
        selected.selected = matched;
    }
    selected.hosts = first.Take();
    return StoreStatus::Ok();
}

StoreStatus SelectChangesWith(const PageRunner& run, SqlDialect sqlDialect,
                              const ChangeSelection& selection, SelectedChanges& selected) {
    selected = {};
    const Dialect dialect(sqlDialect);
    const ChangeFilter& filter = selection.filter;
    Where where;
    // The changes ChangesSince gives: of each site, from its first one at or after `since` on.
    const std::string since = where.Param(selection.since);
    const std::string site = where.Param(filter.site.value_or(""));
    // Each site's first one found by its index (s: the sites, each found by the index too); by
    // the range of its times, not by walking its ids from its oldest (hence "id + 0").
    const std::string with =
        "WITH RECURSIVE s(site) AS (SELECT MIN(site) FROM changes UNION ALL SELECT (SELECT "
        "MIN(site) FROM changes WHERE site > s.site) FROM s WHERE s.site IS NOT NULL), "
        "f AS (SELECT site, (SELECT MIN(id + 0) FROM changes WHERE site = s.site AND seen_at >= " +
        since + ") AS first FROM s WHERE s.site IS NOT NULL AND (" + site +
        " = '' OR s.site = " + site + ")) ";
    // Each site's range of ids, read by its index; or, for the newest first, a condition of
    // each row, so that they can come in that order by an index and stop at the page's end.
    const bool newestFirst =
        selection.sort == ChangeColumn::kTime && selection.order == SortOrder::kDescending;
    const std::string window =
        newestFirst ? "changes c" : "f JOIN changes c ON c.site = f.site AND c.id >= f.first";
    const std::string counted = "f JOIN changes c ON c.site = f.site AND c.id >= f.first";
    where = Where(where.values());
    where.And("c." + std::string(kNotLoopback));
    std::string kinds;
    for (const ChangeKind kind : kKnownKinds) {
        kinds += (kinds.empty() ? "'" : ", '") + std::string(ChangeKindName(kind)) + "'";
    }
    // A newer program's kinds are never shown. The kind's index is no way in: a site's
    // changes from one on are (changes_by_site_id).
    where.And("c.kind || '' IN (" + kinds + ")");
    if (filter.kind) {
        where.And("c.kind || '' = " + where.Param(std::string(ChangeKindName(*filter.kind))));
    }
    const TextPlan plan = PlanText(filter.text, kChangeTextBreaks, dialect);
    AddText(where, plan, dialect, "c.page_text", {"c.mac", "c.old_mac"});
    StoreStatus status;
    if (plan.exact) {
        status = Count(run, with + "SELECT COUNT(*) FROM " + counted + " WHERE " + where.sql(),
                       where.values(), selected.selected);
        if (!status.ok() || selected.selected == 0) {
            return status;
        }
    }
    const auto before = [&](const ChangeRecord& a, const ChangeRecord& b) {
        return CompareChanges(a, b, selection.sort, selection.order) < 0;
    };
    FirstRows<ChangeRecord, decltype(before)> first(selection.limit, before);
    std::size_t matched = 0;
    std::vector<ChangeRecord> one;
    const std::optional<Order> order =
        plan.exact ? std::optional<Order>(ChangeOrder(selection.sort, selection.order, dialect))
                   : std::nullopt;
    Where rows = where;
    if (newestFirst) {
        rows.And("c.id >= (SELECT MIN(first) FROM f)");
        rows.And("c.id >= (SELECT f.first FROM f WHERE f.site = c.site)");
    }
    status = RunRows(run, dialect, with, std::string(kChangeColumns) + " FROM " + window, rows,
                     order, selection.limit, [&](const PageRow& row) {
                         one.clear();
                         AppendRecordedChange(row, one);
                         if (one.empty()) {
                             return;
                         }
                         if (!plan.exact) {
                             if (!ChangeSelected(one.front(), filter)) {
                                 return;
                             }
                             ++matched;
                         }
                         first.Add(std::move(one.front()));
                     });
    if (!status.ok()) {
        return status;
    }
    if (!plan.exact) {
        selected.selected = matched;
    }
    selected.changes = first.Take();
    return StoreStatus::Ok();
}

StoreStatus InventoryStore::SelectHosts(const HostSelection& selection, SelectedHosts& selected) {
    selected = {};
    std::vector<HostRecord> hosts;
    if (StoreStatus status = Hosts(std::nullopt, hosts); !status.ok()) {
        return status;
    }
    selected.sites = SitesOf(hosts);
    selected.all = hosts.size();
    for (HostRecord& host : hosts) {
        if (HostSelected(host, selection.filter)) {
            selected.hosts.push_back(std::move(host));
        }
    }
    selected.selected = selected.hosts.size();
    SortHosts(selected.hosts, selection.sort, selection.order);
    if (selected.hosts.size() > selection.limit) {
        selected.hosts.resize(selection.limit);
    }
    return StoreStatus::Ok();
}

StoreStatus InventoryStore::SelectChanges(const ChangeSelection& selection,
                                          SelectedChanges& selected) {
    selected = {};
    StoreStatus status = ChangesSince(selection.since, selection.filter.site, selected.changes);
    if (!status.ok()) {
        return status;
    }
    std::erase_if(selected.changes, [&](const ChangeRecord& change) {
        return !ChangeSelected(change, selection.filter);
    });
    selected.selected = selected.changes.size();
    SortChanges(selected.changes, selection.sort, selection.order);
    if (selected.changes.size() > selection.limit) {
        selected.changes.resize(selection.limit);
    }
    return StoreStatus::Ok();
}

}  // namespace nodulex::history
