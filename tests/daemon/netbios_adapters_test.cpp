/*
 * Checks how SelectNetbiosAdapters turns a device list into native adapters to query and live
 * slots to flag, and how QueryAdapterStatus then asks chosen adapters who owns each name. The
 * selection tests fill a ScanSettings through Live, run the function on FakeDevices and read the
 * AdapterChoice back as plain vectors. The query tests skip the selection and build the choice
 * directly, so that the fake's log can show the exact order of opens, status queries and closes.
 */
#include "daemon/netbios_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/netbios/netbios_fakes.h"
#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using fakes::Entry;
using fakes::FakeDevices;

// The position in `ifNumbers` becomes the slot, and the address is the same throughout, so cases
// differ only by interface number: {1, 0, 1} puts number 1 in slots 0 and 2.
ScanSettings Live(std::vector<int16_t> ifNumbers) {
    ScanSettings settings;
    for (int16_t number : ifNumbers) {
        settings.AddrInfoIP[settings.NumIPaddr++] = Entry("192.168.1.5", number, "255.255.255.0");
    }
    return settings;
}

std::vector<int> ChosenLanas(const AdapterChoice& choice) {
    std::vector<int> lanas;
    for (const NetbiosAdapter& adapter : choice.netbiosAdapters) {
        lanas.push_back(adapter.lana);
    }
    return lanas;
}

// Looks at all kMaxInterfaces slots and not just the live ones, so a stale flag beyond the last
// live slot shows up too.
std::vector<int> Flagged(const AdapterChoice& choice) {
    std::vector<int> slots;
    for (int k = 0; k < kMaxInterfaces; ++k) {
        if (choice.tcpbeuiInterface[static_cast<std::size_t>(k)]) {
            slots.push_back(k);
        }
    }
    return slots;
}

// With no NBnumInt flags, a device is matched by the interface numbers of the live slots: numbers
// {0, 1} let NETBEUI$ 0 become lana 0 and TCPBEUI$ 1 flag slot 1. With flags, only the flagged
// numbers count, and a matching TCPBEUI$ device flags every live slot, whatever its number: flag 1
// with three live slots gives {0, 1, 2}.
TEST(SelectNetbiosAdapters, ChoiceTable) {
    const struct {
        const char* what;
        std::vector<int16_t> live;  // ifNumber of each live slot
        std::vector<int> numInt;    // NBnumInt flags set; NBinterface set when not empty
        std::vector<NetbiosDevice> devices;
        std::vector<int> lanas;    // chosen native adapters
        std::vector<int> flagged;  // flagged live slots
    } cases[] = {
        {"by interface number",
         {0, 1},
         {},
         {{"NET1", "NETBEUI$", 0}, {"NET2", "TCPBEUI$", 1}},
         {0},
         {1}},
        {"chosen adapters flag every live interface",
         {0, 1, 2},
         {1},
         {{"NET2", "TCPBEUI$", 1}},
         {},
         {0, 1, 2}},
        {"driver names ignore case",
         {0, 1},
         {},
         {{"NET1", "netbeui$", 0}, {"NET2", "TcpBeui$", 1}},
         {0},
         {1}},
        {"other drivers are ignored", {0}, {}, {{"NET9", "NETBIOS$", 0}}, {}, {}},
        {"no live interface with the number",
         {3},
         {},
         {{"NET1", "NETBEUI$", 0}, {"NET2", "TCPBEUI$", 1}},
         {},
         {}},
        {"NBnumInt decides, not the interfaces",
         {0},
         {2},
         {{"NET1", "NETBEUI$", 0}, {"NET3", "NETBEUI$", 2}, {"NET4", "TCPBEUI$", 0}},
         {2},
         {}},
        {"adapter numbers of 8 and more are never wanted",
         {0},
         {0},
         {{"NET9", "NETBEUI$", 8}, {"NET9", "TCPBEUI$", 9}},
         {},
         {}},
        {"TCPBEUI$ flags every slot with its number",
         {1, 0, 1},
         {},
         {{"NET2", "TCPBEUI$", 1}},
         {},
         {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSettings settings = Live(c.live);
        for (int lana : c.numInt) {
            settings.NBnumInt[lana] = 1;
            settings.NBinterface = 1;
        }
        FakeDevices devices;
        devices.devices = c.devices;
        AdapterChoice choice;
        choice.tcpbeuiInterface.fill(true);  // what an earlier scan left
        SelectNetbiosAdapters(settings, devices, choice);
        EXPECT_EQ(ChosenLanas(choice), c.lanas);
        // Every flag began as true, so an empty expected list holds only if the selection clears
        // old flags even when no device matches.
        EXPECT_EQ(Flagged(choice), c.flagged);
    }
}

TEST(SelectNetbiosAdapters, AtMostEightAdaptersAndNothingWhenTheListFails) {
    ScanSettings settings = Live({0});
    settings.NBinterface = 1;
    settings.NBnumInt[0] = 1;
    FakeDevices devices;
    // Ten identical entries all match NBnumInt[0], so a result of 8 shows the cap and also that
    // repeated devices are not merged.
    devices.devices = std::vector<NetbiosDevice>(10, {"NET1", "NETBEUI$", 0});
    AdapterChoice choice;
    SelectNetbiosAdapters(settings, devices, choice);
    EXPECT_EQ(choice.netbiosAdapters.size(), 8u);

    // A list that fails is nullopt, not an empty vector. `choice` still holds the eight adapters
    // of the first call, which must not survive the failure.
    devices.devices = std::nullopt;
    SelectNetbiosAdapters(settings, devices, choice);
    EXPECT_TRUE(choice.netbiosAdapters.empty());
    EXPECT_TRUE(Flagged(choice).empty());
}

constexpr MacAddress kMac = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x0a};

AdapterChoice Adapters(std::vector<std::string> netNames) {
    AdapterChoice choice;
    for (std::size_t i = 0; i < netNames.size(); ++i) {
        choice.netbiosAdapters.push_back({netNames[i], static_cast<int>(i)});
    }
    return choice;
}

TEST(QueryAdapterStatus, FirstAnsweringAdapterEndsTheSearch) {
    FakeDevices devices;
    devices.owners[{"NET2", "SALESSRV1"}] = kMac;
    // NET3 would answer as well, but with an all-zero address, so the kMac check below also shows
    // that NET2's answer was kept.
    devices.owners[{"NET3", "SALESSRV1"}] = MacAddress{};
    NetbiosNameList list;
    const std::vector<std::string> names = {"CLIENT1", "SALESSRV1"};
    // The first argument is the count of entries already filled: with 3, the answer goes into
    // entries[3] and 4 comes back. CLIENT1 has no owner and adds nothing.
    EXPECT_EQ(QueryAdapterStatus(3, names, Adapters({"NET1", "NET2", "NET3"}), devices, list), 4);
    EXPECT_STREQ(list.entries[3].name, "SALESSRV1");
    EXPECT_EQ(list.entries[3].macBytes, kMac);
    // All adapters are opened before the first query and closed after the last. The names form the
    // outer loop and the adapters the inner one, with each name padded with blanks to 16
    // characters.
    EXPECT_EQ(devices.log, (std::vector<std::string>{
                               "open NET1", "open NET2", "open NET3",
                               "status NET1 [CLIENT1         ]", "status NET2 [CLIENT1         ]",
                               "status NET3 [CLIENT1         ]", "status NET1 [SALESSRV1       ]",
                               "status NET2 [SALESSRV1       ]",  // NET3 is not asked
                               "close NET1", "close NET2", "close NET3"}));
}

TEST(QueryAdapterStatus, NoAdaptersUnopenableAdaptersAndAFullList) {
    FakeDevices devices;
    NetbiosNameList list;
    const std::vector<std::string> names = {"SALESSRV1"};
    EXPECT_EQ(QueryAdapterStatus(2, names, AdapterChoice{}, devices, list), 2);
    EXPECT_TRUE(devices.log.empty());

    devices.unopenable = {"NET1"};
    // NET1 has an answer ready, so the missing "status NET1" in the log comes from the failed open
    // alone. An adapter that did not open is not closed either.
    devices.owners[{"NET1", "SALESSRV1"}] = kMac;
    devices.owners[{"NET2", "SALESSRV1"}] = kMac;
    EXPECT_EQ(QueryAdapterStatus(0, names, Adapters({"NET1", "NET2"}), devices, list), 1);
    EXPECT_EQ(devices.log,
              (std::vector<std::string>{"open NET1", "open NET2", "status NET2 [SALESSRV1       ]",
                                        "close NET2"}));

    // The answer is read, but a full list takes no more.
    devices.log.clear();
    EXPECT_EQ(QueryAdapterStatus(kMaxNetbiosEntries, names, Adapters({"NET2"}), devices, list),
              kMaxNetbiosEntries);
    // Open, status and close of NET2: a full list does not cut the query short, and the adapter is
    // still closed.
    EXPECT_EQ(devices.log.size(), 3u);
}

}  // namespace
}  // namespace nodulex
