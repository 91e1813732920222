/*
 * Checks how the daemon learns its NetBIOS identity and its SMB clients from plain text.
 * ParseSmbConfig turns configuration text into optional values, WorkstationFromConfig combines
 * those with the host name and defaults, and SessionClientAddresses picks peers out of a TCP
 * table. The tests pass all text in directly, so neither Samba nor a live connection is needed.
 */
#include "daemon/netbios/smb_config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/netbios/tcp_sessions.h"

namespace nodulex {
namespace {

// An absent key gives nullopt, while a key with nothing after its equals sign gives an empty
// string; the table keeps the two apart. A line without an equals sign counts as absent, and keys
// before the first section header count as global.
TEST(ParseSmbConfig, ReadsTheGlobalSectionAsSambaDoes) {
    using Text = std::optional<std::string>;
    // In the continuation case the backslash and line break vanish but the blanks around them
    // stay: one before the backslash and two at the start of the next line put three between DEV
    // and MARKETING.
    const struct {
        const char* what;
        const char* text;
        Text netbiosName, workgroup, otherDomains;
    } cases[] = {
        {"plain", "[global]\n   netbios name = FILESRV1\n   workgroup = SALES\n", "FILESRV1",
         "SALES", std::nullopt},
        {"keys ignore case and blanks", "[Global]\nNetBIOS Name=pc7\r\n  WORK group\t= dev \n",
         "pc7", "dev", std::nullopt},
        {"comments", "[global]\n; workgroup = NO\n  # netbios name = NO\nworkgroup = YES\n",
         std::nullopt, "YES", std::nullopt},
        {"continuation", "[global]\nnodulex:other domains = DEV \\\n  MARKETING\\\n HR\n",
         std::nullopt, std::nullopt, "DEV   MARKETING HR"},
        {"other sections",
         "[homes]\nworkgroup = NO\n[global]\nworkgroup = A\n[printers]\n"
         "netbios name = NO\n",
         std::nullopt, "A", std::nullopt},
        {"before any section", "workgroup = EARLY\n[homes]\nworkgroup = NO\n", std::nullopt,
         "EARLY", std::nullopt},
        {"the last value holds", "[global]\nworkgroup = ONE\n[global]\nworkgroup = TWO\n",
         std::nullopt, "TWO", std::nullopt},
        {"no equals sign, empty value", "[global]\nworkgroup\nnetbios name =\n", "", std::nullopt,
         std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SmbGlobals globals = ParseSmbConfig(c.text);
        EXPECT_EQ(globals.netbiosName, c.netbiosName);
        EXPECT_EQ(globals.workgroup, c.workgroup);
        EXPECT_EQ(globals.otherDomains, c.otherDomains);
    }
}

TEST(WorkstationFromConfig, UpperCaseFifteenCharactersAndTheDefaults) {
    SmbGlobals named;
    named.netbiosName = "filesrv1";
    named.workgroup = "sales";
    named.otherDomains = "Sales dev";
    // A configured name wins, so the host name passed here must not show up in the result.
    const WorkstationInfo info = WorkstationFromConfig(named, "ignored.example");
    EXPECT_EQ(info.computerName, "FILESRV1");
    EXPECT_EQ(info.logonDomain, "SALES");
    EXPECT_EQ(info.otherDomains, "SALES DEV");

    const WorkstationInfo defaults = WorkstationFromConfig({}, "build-host-number-seven.lan");
    // NetBIOS names have 15 usable characters, the sixteenth byte being a type, so the host name
    // is cut after NUMB.
    EXPECT_EQ(defaults.computerName, "BUILD-HOST-NUMB");
    EXPECT_EQ(defaults.logonDomain, "WORKGROUP");
    EXPECT_EQ(defaults.otherDomains, "");

    SmbGlobals longNames;
    longNames.netbiosName = "";  // as Samba: an empty value is the default
    longNames.workgroup = "a-workgroup-of-twenty";
    const WorkstationInfo cut = WorkstationFromConfig(longNames, "pc9");
    EXPECT_EQ(cut.computerName, "PC9");
    // The 21 characters of the workgroup are cut to 15, which leaves the trailing hyphen in place.
    EXPECT_EQ(cut.logonDomain, "A-WORKGROUP-OF-");
}

// Addresses in the table are the network-order word printed as a little-endian number: 0A004D0A is
// stored as 0A 4D 00 0A, which is 10.77.0.10. Ports are plain hexadecimal, so 01BD is 445, 008B is
// 139 and 0016 is 22. State 01 is an established connection, 0A a listener and 06 TIME_WAIT.
TEST(SessionClientAddresses, EstablishedConnectionsToTheSmbPortsOnly) {
    // /proc/net/tcp of a machine serving SMB: 10.77.0.2 with clients .10 (twice, on 445 and
    // 139), .12 on 445; a listener; a client that has gone (TIME_WAIT); ssh from .14.
    const char table[] =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
        "   0: 00000000:01BD 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
        "   1: 02004D0A:01BD 0A004D0A:D2F4 01 00000000:00000000 00:00000000 00000000     0\n"
        "   2: 02004D0A:008B 0A004D0A:A001 01 00000000:00000000 00:00000000 00000000     0\n"
        "   3: 02004D0A:01BD 0C004D0A:9C40 01 00000000:00000000 00:00000000 00000000     0\n"
        "   4: 02004D0A:01BD 11004D0A:9C41 06 00000000:00000000 00:00000000 00000000     0\n"
        "   5: 02004D0A:0016 0E004D0A:C350 01 00000000:00000000 00:00000000 00000000     0\n"
        "   6: garbage\n"
        "   7: 02004D0A:01BD 1\n";
    // Rows 1 and 2 are the same client on two ports and give one address. Clients come in the
    // order of their first row, and the two malformed rows at the end are skipped without spoiling
    // the rest.
    EXPECT_EQ(SessionClientAddresses(table),
              (std::vector<uint32_t>{inet_addr("10.77.0.10"), inet_addr("10.77.0.12")}));
    EXPECT_TRUE(SessionClientAddresses("").empty());
}

}  // namespace
}  // namespace nodulex
