#include "inventory/host_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex::inventory {
namespace {

history::HostRecord Host(const char* site, const char* ip, const char* mac, const char* vendor,
                         const char* netbios, const char* name, history::Seconds first,
                         history::Seconds last, bool gone = false, bool random = false) {
    history::HostRecord record;
    record.site = site;
    record.host.identity = *mac != '\0' ? mac : ip;
    record.host.ip = ip;
    record.host.mac = mac;
    record.host.vendor = vendor;
    record.host.netbiosName = netbios;
    record.host.hostName = name;
    record.host.firstSeen = first;
    record.host.lastSeen = last;
    record.host.gone = gone;
    record.host.random = random;
    return record;
}

// Eight hosts over three sites; each line's tag is its host name.
std::vector<history::HostRecord> Hosts() {
    return {
        Host("b", "10.0.0.10", "001b-2100-0010", "Intel", "PC10", "h1", 300, 900),
        Host("a", "10.0.0.9", "0050-5600-0009", "vmware", "", "h2", 100, 800, true),
        Host("a", "10.0.0.100", "0000-0c00-0100", "Cisco", "GW", "h3", 200, 1000),
        Host("C", "9.0.0.1", "da00-0000-0001", "", "", "h4", 400, 1000, false, true),
        Host("b", "10.0.0.2", "", "", "", "h5", 100, 700),
        Host("a", "10.0.0.9", "0050-5600-0019", "VMware", "VM", "h6", 100, 800),
        Host("b", "10.0.0.3", "0003-9300-0003", "Apple", "mac", "h7", 500, 950, true, true),
        Host("a", "no address", "0003-9300-0004", "apple", "", "h8", 50, 60),
    };
}

std::string Order(std::vector<history::HostRecord> hosts, HostColumn column, SortOrder order) {
    SortHosts(hosts, column, order);
    std::string names;
    for (const history::HostRecord& host : hosts) {
        names += (names.empty() ? "" : " ") + host.host.hostName;
    }
    return names;
}

TEST(SortHosts, ByEveryColumnBothWaysWithTiesInOneOrder) {
    struct Case {
        HostColumn column;
        std::string ascending, descending;
    };
    // Ties go by site, address, MAC: the same way in both orders.
    const Case cases[] = {
        // Sites without case, "a" < "b" < "C"; within a site by address numbers.
        {HostColumn::kSite, "h2 h6 h3 h8 h5 h7 h1 h4", "h4 h5 h7 h1 h2 h6 h3 h8"},
        // 9.0.0.1 before 10.0.0.x, .2 < .3 < .9 < .10 < .100, the text that is none last.
        {HostColumn::kAddress, "h4 h5 h7 h2 h6 h1 h3 h8", "h8 h3 h1 h2 h6 h7 h5 h4"},
        {HostColumn::kMac, "h5 h3 h7 h8 h1 h2 h6 h4", "h4 h6 h2 h1 h8 h7 h3 h5"},
        // Makers without case: "apple" and "Apple" tie, as do "vmware" and "VMware".
        {HostColumn::kMaker, "h5 h4 h8 h7 h3 h1 h2 h6", "h2 h6 h1 h3 h8 h7 h5 h4"},
        {HostColumn::kNetbiosName, "h2 h8 h5 h4 h3 h7 h1 h6", "h6 h1 h7 h3 h2 h8 h5 h4"},
        {HostColumn::kHostName, "h1 h2 h3 h4 h5 h6 h7 h8", "h8 h7 h6 h5 h4 h3 h2 h1"},
        {HostColumn::kFirstSeen, "h8 h2 h6 h5 h3 h1 h4 h7", "h7 h4 h1 h3 h2 h6 h5 h8"},
        {HostColumn::kLastSeen, "h8 h5 h2 h6 h1 h7 h3 h4", "h3 h4 h7 h1 h2 h6 h5 h8"},
        // Present, then randomised, then gone, then gone and randomised.
        {HostColumn::kState, "h6 h3 h8 h5 h1 h4 h2 h7", "h7 h2 h4 h6 h3 h8 h5 h1"},
    };
    // The DHCP columns sort as texts without case; hosts without one tie, before the others.
    std::vector<history::HostRecord> named = Hosts();
    named[0].host.dhcpName = "zeta";
    named[4].host.dhcpName = "Alpha";
    named[4].host.vendorClass = "MSFT 5.0";
    EXPECT_EQ(Order(named, HostColumn::kDhcpName, SortOrder::kAscending),
              "h2 h6 h3 h8 h7 h4 h5 h1");
    EXPECT_EQ(Order(named, HostColumn::kVendorClass, SortOrder::kDescending),
              "h5 h2 h6 h3 h8 h7 h1 h4");
    for (const Case& c : cases) {
        const std::string column(ColumnKey(c.column));
        EXPECT_EQ(Order(Hosts(), c.column, SortOrder::kAscending), c.ascending) << column;
        EXPECT_EQ(Order(Hosts(), c.column, SortOrder::kDescending), c.descending) << column;
        // Whatever order the store gave them in.
        std::vector<history::HostRecord> reversed = Hosts();
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(Order(reversed, c.column, SortOrder::kAscending), c.ascending) << column;
    }
}

TEST(TextMatches, SubstringWithoutCaseAndMacsWithColons) {
    struct Case {
        std::string field, text;
        bool mac;
        bool matches;
    };
    const Case cases[] = {
        {"pc10.north.example", "", false, true},
        {"pc10.north.example", "NORTH", false, true},
        {"PC10", "pc1", false, true},
        {"pc10", "pc2", false, false},
        {"10.1.0.10", "1.0.1", false, true},
        {"Caf\xe9", "caf\xe9", false, true},
        {"Caf\xc9", "caf\xe9", false, false},  // only ASCII letters fold
        {"001b-214d-0010", "001B-21", true, true},
        {"001b-214d-0010", "00:1b:21:4d", true, true},
        {"001b-214d-0010", "1b:21", true, true},
        {"001b-214d-0010", "00:1b:22", true, false},
        {"001b-214d-0010", "001b214d", true, false},  // only a text with colons is read as a MAC
        {"10.0.0.1", "00:01", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextMatches(c.field, c.text, c.mac), c.matches) << c.field << " / " << c.text;
    }
}

TEST(HostSelected, SiteAndTextOverAddressMacMakerAndNames) {
    history::HostRecord host =
        Host("north", "10.1.0.30", "0003-9300-0030", "Apple", "FILES", "nas.north", 1, 2);
    host.host.dhcpName = "phone-anna";
    host.host.vendorClass = "android-dhcp-14";
    struct Case {
        std::optional<std::string> site;
        std::string text;
        bool selected;
    };
    const Case cases[] = {
        {std::nullopt, "", true},
        {"north", "", true},
        {"south", "", false},
        {"North", "", false},
        {"north", "10.1.0", true},
        {std::nullopt, "9300", true},
        {std::nullopt, "apple", true},
        {std::nullopt, "files", true},
        {std::nullopt, "NAS.", true},
        {std::nullopt, "south", false},
        {"south", "apple", false},
        // What its DHCP request said.
        {std::nullopt, "ANNA", true},
        {std::nullopt, "android", true},
    };
    for (const Case& c : cases) {
        PageQuery query;
        query.site = c.site;
        query.text = c.text;
        EXPECT_EQ(HostSelected(host, query), c.selected) << c.site.value_or("*") << " / " << c.text;
    }
}

TEST(ChangeSelected, LooksAtWhatTheHostWasBeforeToo) {
    history::ChangeRecord record;
    record.site = "south";
    record.change.kind = history::ChangeKind::kMoved;
    record.change.ip = "10.2.0.8";
    record.change.oldIp = "10.2.0.7";
    record.change.oldMac = "001b-2100-0007";
    record.change.oldHostName = "old-nas";
    PageQuery query;
    for (const char* text : {"10.2.0.8", "10.2.0.7", "00:1b:21", "OLD-NAS"}) {
        query.text = text;
        EXPECT_TRUE(ChangeSelected(record, query)) << text;
    }
    query.text = "10.2.0.9";
    EXPECT_FALSE(ChangeSelected(record, query));
    query.text = "";
    query.site = "north";
    EXPECT_FALSE(ChangeSelected(record, query));
}

TEST(NewestFirst, ByTimeAndWithinOneScanInTheStoresOrder) {
    std::vector<history::ChangeRecord> changes(5);
    const history::Seconds times[] = {10, 20, 20, 20, 30};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i].at = times[i];
        changes[i].change.ip = std::to_string(i);
    }
    NewestFirst(changes);
    std::string order;
    for (const history::ChangeRecord& change : changes) {
        order += change.change.ip;
    }
    EXPECT_EQ(order, "41230");
}

TEST(SitesOf, EachSiteOnceInTheOrderOfTheSiteColumn) {
    EXPECT_EQ(SitesOf(Hosts()), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_EQ(SitesOf({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace nodulex::inventory
