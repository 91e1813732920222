/*
 * Checks how a page's query string becomes a PageQuery, and how a PageQuery is written out again
 * as a query string. ParsePageQuery takes the raw string and the current time, and gives back the
 * query, notes on the values it refused and a flag for a string beyond its length bound. Two
 * tables of cases cover its parameters, and separate tests cover the wording of a note and the
 * length bound. The writers, QueryStringOf and QueryStringFor, are checked by parsing their output
 * at the same fixed time and comparing the result with the query they were given.
 */
#include "inventory/page_query.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cgi_form.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {
namespace {

// 2025-06-15T15:06:40Z. A fixed time lets relative values be checked to the second: since=24h must
// give 1749913600.
constexpr history::Seconds kNow = 1'750'000'000;
// How far back a query looks when since is missing, empty or refused: kNow - kWeek is 1749395200.
constexpr history::Seconds kWeek = 7 * 24 * 60 * 60;

// Each row gives a query string and all that must come of it, so a row about one parameter also
// shows that the others kept their defaults. A refused value costs one note and nothing else:
// sort=password&order=up gives two notes and still a usable query sorted by site, ascending.
TEST(ParsePageQuery, ReadsEachParameterAndLeavesABadOneAtItsDefault) {
    struct Case {
        std::string query;
        // No value means no site was chosen, which is also the result for an empty or refused
        // site. The text filter has no such state: there the empty string stands for none.
        std::optional<std::string> site;
        std::string text;
        HostColumn sort;
        SortOrder order;
        history::Seconds since;
        std::size_t notes;
    };
    const auto A = SortOrder::kAscending;
    const auto D = SortOrder::kDescending;
    // One character over the limit. The cases use it whole, to be refused with a note, and without
    // its first character, to be accepted at exactly the limit.
    const std::string longSite(kMaxSiteParameter + 1, 's');
    const Case cases[] = {
        {"", std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 0},
        {"site=north&text=pc+1&sort=ip&order=desc&since=24h", "north", "pc 1", HostColumn::kAddress,
         D, kNow - 24 * 3600, 0},
        {"sort=mac", std::nullopt, "", HostColumn::kMac, A, kNow - kWeek, 0},
        {"sort=maker&order=asc", std::nullopt, "", HostColumn::kMaker, A, kNow - kWeek, 0},
        {"sort=netbios", std::nullopt, "", HostColumn::kNetbiosName, A, kNow - kWeek, 0},
        {"sort=name", std::nullopt, "", HostColumn::kHostName, A, kNow - kWeek, 0},
        {"sort=first", std::nullopt, "", HostColumn::kFirstSeen, A, kNow - kWeek, 0},
        {"sort=last&order=desc", std::nullopt, "", HostColumn::kLastSeen, D, kNow - kWeek, 0},
        {"sort=state", std::nullopt, "", HostColumn::kState, A, kNow - kWeek, 0},
        {"sort=dhcp", std::nullopt, "", HostColumn::kDhcpName, A, kNow - kWeek, 0},
        {"sort=class&order=desc", std::nullopt, "", HostColumn::kVendorClass, D, kNow - kWeek, 0},
        {"since=2025-06-01T00:00:00Z", std::nullopt, "", HostColumn::kSite, A, 1'748'736'000, 0},
        {"since=%401700000000", std::nullopt, "", HostColumn::kSite, A, 1'700'000'000, 0},
        // Empty values stand for none; unknown parameters and fields without a value are ignored.
        {"site=&text=&sort=&order=&since=&x=1&flag", std::nullopt, "", HostColumn::kSite, A,
         kNow - kWeek, 0},
        // The first of a parameter given twice counts.
        {"site=north&site=south&sort=mac&sort=ip", "north", "", HostColumn::kMac, A, kNow - kWeek,
         0},
        // Unknown values fall back to the default, and the page says so.
        {"sort=password&order=up", std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 2},
        {"sort=SITE&order=DESC", std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 2},
        {"since=yesterday", std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 1},
        {"since=" + std::string(kMaxSinceParameter + 1, '1') + "d", std::nullopt, "",
         HostColumn::kSite, A, kNow - kWeek, 1},
        // Texts: bounded, and without control characters once decoded.
        {"site=" + longSite, std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 1},
        {"site=" + longSite.substr(1), longSite.substr(1), "", HostColumn::kSite, A, kNow - kWeek,
         0},
        {"text=" + std::string(kMaxTextParameter + 1, 't'), std::nullopt, "", HostColumn::kSite, A,
         kNow - kWeek, 1},
        {"site=a%0Ab&text=x%00y", std::nullopt, "", HostColumn::kSite, A, kNow - kWeek, 2},
        {"text=%3Cscript%3E%22%27%26", std::nullopt, "<script>\"'&", HostColumn::kSite, A,
         kNow - kWeek, 0},
        {"text=%C3%A9t%E9", std::nullopt, "\xc3\xa9t\xe9", HostColumn::kSite, A, kNow - kWeek, 0},
    };
    for (const Case& c : cases) {
        const QueryOutcome outcome = ParsePageQuery(c.query, kNow);
        // A single value over its own limit is only dropped with a note; this flag is for the
        // length of the whole string.
        EXPECT_FALSE(outcome.tooLong) << c.query;
        EXPECT_EQ(outcome.query.site, c.site) << c.query;
        EXPECT_EQ(outcome.query.text, c.text) << c.query;
        EXPECT_EQ(outcome.query.sort, c.sort) << c.query;
        EXPECT_EQ(outcome.query.order, c.order) << c.query;
        EXPECT_EQ(outcome.query.sinceTime, c.since) << c.query;
        EXPECT_EQ(outcome.notes.size(), c.notes) << c.query;
    }
}

// The value decodes to 100 letters and a newline. The note has to stay under 120 characters with
// its own wording included, so it cannot quote the value in full, and the newline must not reach
// it. It must also name the order used instead.
TEST(ParsePageQuery, ANoteQuotesTheValueShortAndOnOneLine) {
    const QueryOutcome outcome = ParsePageQuery("sort=" + std::string(100, 'x') + "%0A", kNow);
    ASSERT_EQ(outcome.notes.size(), 1u);
    EXPECT_EQ(outcome.notes[0].find('\n'), std::string::npos);
    EXPECT_LT(outcome.notes[0].size(), 120u) << outcome.notes[0];
    EXPECT_NE(outcome.notes[0].find("sorted by site"), std::string::npos) << outcome.notes[0];
}

TEST(ParsePageQuery, AQueryStringBeyondItsBoundIsNotReadAtAll) {
    // The prefix "site=n&z=" is 9 characters long, so cutting 9 from the padding makes a string of
    // exactly kMaxQueryString, which is accepted, and cutting 8 makes one a single character
    // longer, which is not.
    const std::string padding(kMaxQueryString, 'x');
    EXPECT_FALSE(ParsePageQuery("site=n&z=" + padding.substr(9), kNow).tooLong);
    const QueryOutcome outcome = ParsePageQuery("site=n&z=" + padding.substr(8), kNow);
    EXPECT_TRUE(outcome.tooLong);
    // The site stands at the very start, well inside the bound, and still is not taken: a string
    // that is too long is not read up to the limit.
    EXPECT_EQ(outcome.query.site, std::nullopt);
}

// The filters and order of the changes table and the choice of an export. Changes start out sorted
// by time, descending, unlike hosts, and naming a column alone keeps that direction: csort=change
// is still descending. Values match by case and in full, so state=Present is refused, and so is
// format=csv%00, whose decoded zero byte does not end the comparison early.
TEST(ParsePageQuery, ReadsTheStateKindChangeOrderAndFormat) {
    struct Case {
        std::string query;
        StateFilter state;
        std::optional<history::ChangeKind> kind;
        ChangeColumn changeSort;
        SortOrder changeOrder;
        PageFormat format;
        ExportTable table;
        std::size_t notes;
    };
    const auto A = SortOrder::kAscending;
    const auto D = SortOrder::kDescending;
    const auto T = ChangeColumn::kTime;
    const auto H = PageFormat::kHtml;
    const auto hosts = ExportTable::kHosts;
    const Case cases[] = {
        {"", StateFilter::kAny, std::nullopt, T, D, H, hosts, 0},
        {"state=present", StateFilter::kPresent, std::nullopt, T, D, H, hosts, 0},
        {"state=gone&kind=moved", StateFilter::kGone, history::ChangeKind::kMoved, T, D, H, hosts,
         0},
        {"state=random&kind=mac-changed", StateFilter::kRandom, history::ChangeKind::kMacChanged, T,
         D, H, hosts, 0},
        {"csort=before&corder=asc", StateFilter::kAny, std::nullopt, ChangeColumn::kBefore, A, H,
         hosts, 0},
        {"csort=change", StateFilter::kAny, std::nullopt, ChangeColumn::kKind, D, H, hosts, 0},
        {"format=csv&table=changes", StateFilter::kAny, std::nullopt, T, D, PageFormat::kCsv,
         ExportTable::kChanges, 0},
        {"format=json", StateFilter::kAny, std::nullopt, T, D, PageFormat::kJson, hosts, 0},
        {"table=changes&format=json", StateFilter::kAny, std::nullopt, T, D, PageFormat::kJson,
         ExportTable::kChanges, 0},
        {"state=&kind=&csort=&corder=&format=&table=", StateFilter::kAny, std::nullopt, T, D, H,
         hosts, 0},
        {"state=present&state=gone", StateFilter::kPresent, std::nullopt, T, D, H, hosts, 0},
        // Unknown values: the default, each with a note.
        {"state=Present&kind=stolen&csort=x&corder=up&format=xml&table=all", StateFilter::kAny,
         std::nullopt, T, D, H, hosts, 6},
        {"kind=%3Cb%3E&format=csv%00", StateFilter::kAny, std::nullopt, T, D, H, hosts, 2},
    };
    // The last check in the loop also runs for rows with refused values. There the query holds
    // defaults, and those must survive being written and parsed again. Both parses need the same
    // kNow, since the default start time is counted from it.
    for (const Case& c : cases) {
        const QueryOutcome outcome = ParsePageQuery(c.query, kNow);
        EXPECT_EQ(outcome.query.state, c.state) << c.query;
        EXPECT_EQ(outcome.query.kind, c.kind) << c.query;
        EXPECT_EQ(outcome.query.changeSort, c.changeSort) << c.query;
        EXPECT_EQ(outcome.query.changeOrder, c.changeOrder) << c.query;
        EXPECT_EQ(outcome.query.format, c.format) << c.query;
        EXPECT_EQ(outcome.query.table, c.table) << c.query;
        EXPECT_EQ(outcome.notes.size(), c.notes) << c.query;
        // Whatever was read, its query string reads back as the same query.
        EXPECT_EQ(ParsePageQuery(QueryStringOf(outcome.query), kNow).query, outcome.query)
            << c.query;
    }
}

// The link keeps the filters of the page and replaces only the sort column and order. The site
// decodes to "a&b c"; its ampersand has to be written as %26 again, or it would end the value and
// start another parameter.
TEST(QueryStringFor, CarriesTheFiltersAndReadsBackAsTheSameQuery) {
    const QueryOutcome outcome =
        ParsePageQuery("site=a%26b+c&text=%3C%22x%27%3E&since=2025-06-01", kNow);
    // A note would mean that a filter was dropped, and the comparisons below would then no longer
    // test the escaping.
    ASSERT_TRUE(outcome.notes.empty());
    const std::string link =
        QueryStringFor(outcome.query, HostColumn::kLastSeen, SortOrder::kDescending);
    // The start time appears as it was typed, 2025-06-01, not as the seconds it was read as.
    EXPECT_EQ(link, "site=a%26b+c&text=%3C%22x%27%3E&since=2025-06-01&sort=last&order=desc");
    const QueryOutcome back = ParsePageQuery(link, kNow);
    PageQuery expected = outcome.query;
    // Only these two fields may differ from the query the link was made from; any other difference
    // fails the comparison.
    expected.sort = HostColumn::kLastSeen;
    expected.order = SortOrder::kDescending;
    EXPECT_EQ(back.query, expected);
    // Defaults are left out.
    EXPECT_EQ(
        QueryStringFor(ParsePageQuery("", kNow).query, HostColumn::kSite, SortOrder::kAscending),
        "sort=site&order=asc");
}

}  // namespace
}  // namespace nodulex::inventory
