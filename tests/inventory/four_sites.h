// An inventory of four sites, written through a store as four daemons write theirs: scans with
// changes of every common kind, and names that a page must show as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_fixture.h"

namespace nodulex::inventory::testing {

inline constexpr char kSiteNorth[] = "north";
inline constexpr char kSiteSouth[] = "south";
inline constexpr char kSiteEast[] = "east";
inline constexpr char kSiteWest[] = "west";
inline const std::vector<std::string> kFourSites = {kSiteEast, kSiteNorth, kSiteSouth, kSiteWest};

// Names as they may come from the network: markup, quotes, an ampersand, bytes that are no
// UTF-8.
inline constexpr char kScriptName[] = "<script>document.title='owned'</script>";
inline constexpr char kQuotedName[] = "A&B\"Q'<i>";
inline constexpr char kLatinMaker[] = "Caf\xe9 \xff<b>";
// What a station may say of itself in a DHCP request, heard by the watch.
inline constexpr char kDhcpName[] = "<img src=x onerror=alert(1)>";
inline constexpr char kVendorClass[] = "&#x3C;b&#x3E; \x1b[31m";
// What a device may say of itself by multicast DNS and DNS-SD.
inline constexpr char kMdnsName[] = "<svg onload=alert(2)>.local";
inline constexpr char kServiceInstance[] = "\"2F\" <script>alert(3)</script> & co";
// How a browser shows them.
inline constexpr char kLatinMakerShown[] = "Caf\u00e9 \u00ff<b>";

inline constexpr int kFourSitesHosts = 10;
inline constexpr history::Seconds kHour = 60 * 60;
inline constexpr history::Seconds kDay = 24 * kHour;

inline history::ScanRow MakerRow(const char* ip, const char* mac, const char* hostName,
                                 const char* netbios, const char* vendor) {
    history::ScanRow row = history::testing::Row(ip, mac, hostName, netbios);
    row.vendor = vendor;
    return row;
}

// The sites' scans up to `now`. Changes within the last week: north's printer gone, south's
// NAS moved, east's gateway renamed, and the new hosts of north, south and west; east's hosts
// are new since 20 days. North's watch heard the DHCP names of two of its hosts. North's printer
// announced its name, services and IPv6 addresses; west's phone has no host name, only a
// hostile mDNS name and service.
inline void WriteFourSites(history::InventoryStore& store, history::Seconds now) {
    using history::testing::Row;
    using history::testing::WriteDerivedScan;
    constexpr int kGoneAfter = 1;
    const auto write = [&](history::SiteState& state, const char* site, history::Seconds at,
                           std::vector<history::ScanRow> rows) {
        const history::StoreStatus status =
            WriteDerivedScan(store, state, site, at, std::move(rows), kGoneAfter);
        ASSERT_TRUE(status.ok()) << site << ": " << status.message;
    };
    history::SiteState north, south, east, west;
    const history::ScanRow pc10 =
        MakerRow("10.1.0.10", "001b-214d-0010", "pc10.north.example", "NORTH10", "Intel Corporate");
    const history::ScanRow hostile =
        MakerRow("10.1.0.30", "0003-9300-0030", kScriptName, kQuotedName, kLatinMaker);
    history::ScanRow printer =
        MakerRow("10.1.0.2", "0050-5600-0002", "printer.north.example", "", "VMware, Inc.");
    printer.discovery = {"printer-2f.local",
                         {{"_ipp._tcp", "Printer 2F"}, {"_http._tcp", ""}},
                         "printer",
                         {"fe80::250:56ff:fe00:2", "fd00::2"}};
    write(north, kSiteNorth, now - 3 * kDay, {pc10, printer, hostile});
    write(north, kSiteNorth, now - kHour, {pc10, hostile});
    ASSERT_TRUE(history::testing::WriteDerivedWatch(
                    store, north, kSiteNorth, now - kHour,
                    {history::testing::Said("10.1.0.10", "001b-214d-0010", "pc10", "MSFT 5.0"),
                     history::testing::Said("", "0003-9300-0030", kDhcpName, kVendorClass)})
                    .ok());

    const history::ScanRow router =
        MakerRow("10.2.0.5", "0000-0c00-0005", "router.south.example", "", "Cisco Systems, Inc");
    write(south, kSiteSouth, now - 2 * kDay,
          {router,
           MakerRow("10.2.0.7", "001b-2100-0007", "nas.south.example", "NAS", "Intel Corporate")});
    write(south, kSiteSouth, now - kHour / 2,
          {router,
           MakerRow("10.2.0.8", "001b-2100-0007", "nas.south.example", "NAS", "Intel Corporate")});

    const history::ScanRow pingOnly = Row("10.3.0.200", "", "ping-only.east.example", "", 2);
    write(east, kSiteEast, now - 20 * kDay,
          {MakerRow("10.3.0.1", "0000-0c00-0301", "gw.east.example", "", "Cisco Systems, Inc"),
           pingOnly});
    write(east, kSiteEast, now - kHour / 6,
          {MakerRow("10.3.0.1", "0000-0c00-0301", "gateway.east.example", "", "Cisco Systems, Inc"),
           pingOnly});

    history::ScanRow phone = Row("10.4.0.20", "da00-0000-0020");
    phone.discovery = {kMdnsName, {{"_companion-link._tcp", kServiceInstance}}, "", {"fe80::20"}};
    write(west, kSiteWest, now - 5 * kHour,
          {phone,
           MakerRow("10.4.0.21", "001b-2100-0421", "laptop.west.example", "LAPTOP",
                    "Intel Corporate"),
           MakerRow("10.4.0.100", "0050-5600-0100", "vm-100.west.example", "", "VMware, Inc.")});
}

}  // namespace nodulex::inventory::testing
