#include "daemon/host_names.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::Ip;

// The threads of this process, as the kernel lists them.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// The count before a call, once a thread has come and gone (a sanitizer starts a thread of its
// own at the first one).
int ThreadsBefore() {
    std::thread([] {}).join();
    return ThreadCount();
}

// Whether the process is back to `count` threads: a joined thread may still be listed for a
// moment after it has ended.
bool ThreadsBackTo(int count) {
    for (int tries = 0; tries < 200 && ThreadCount() != count; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    return ThreadCount() == count;
}

std::string Address(int i) {
    return "10.77." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

// A separator, then `rows` host rows of 10.77.x.y whose names still hold a stale text.
HostTable StaleTable(int rows) {
    HostTable table;
    table.AppendSeparator();
    for (int i = 0; i < rows; ++i) {
        table.AppendRow(Address(i), "", "stale.name", "");
    }
    return table;
}

std::vector<std::string> Names(const HostTable& table) {
    std::vector<std::string> names;
    for (int i = 0; i < table.rowCount(); ++i) {
        names.emplace_back(table.Row(i).hostName);
    }
    return names;
}

TEST(LookUpHostNamesTest, SlowAnswersInAnyOrderGiveEveryRowTheNameTheSequentialLookUpGives) {
    constexpr int kRows = 100;
    fakes::FakeResolver resolver;
    for (int i = 0; i < kRows; ++i) {
        if (i % 4 == 1) {
            continue;  // no name: the look-up fails
        }
        resolver.names[Ip(Address(i).c_str())] =
            i % 10 == 0 ? std::string(70 + i, static_cast<char>('a' + i % 26))
                        : "h" + std::to_string(i) + ".test";
    }
    // The sequential look-up, row by row, without delays.
    HostTable sequential = StaleTable(kRows);
    for (int i = 1; i < sequential.rowCount(); ++i) {
        LookUpHostName(sequential.Row(i), Ip(sequential.Row(i).ip), true, resolver);
    }
    // Later rows answer sooner, and neighbours differ, so answers come back out of order.
    resolver.delay = [](uint32_t address) {
        const uint32_t host = ntohl(address) & 0xff;
        return std::chrono::milliseconds((kRows - host) % 7 * 3);
    };
    resolver.lookups = 0;
    HostTable table = StaleTable(kRows);
    const int threadsBefore = ThreadsBefore();
    LookUpHostNames(table, 0, table.rowCount() + 5, true, resolver);

    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "a look-up thread outlived the call";
    EXPECT_EQ(resolver.lookups, kRows);  // the separator is no address
    EXPECT_EQ(std::string(table.Row(0).hostName), kSeparatorText);
    EXPECT_EQ(Names(table), Names(sequential));
    EXPECT_EQ(std::string(table.Row(2).hostName), "");  // failed: emptied, not left stale
    EXPECT_EQ(std::string(table.Row(1).hostName), std::string(63, 'a'));
    EXPECT_GT(resolver.mostInFlight, 1);
}

TEST(LookUpHostNamesTest, RowsOutsideTheSectionAndWithoutDnsGetNoLookUp) {
    fakes::FakeResolver resolver;
    resolver.names[Ip(Address(0).c_str())] = "first.test";
    resolver.names[Ip(Address(1).c_str())] = "second.test";
    HostTable table = StaleTable(3);
    LookUpHostNames(table, 2, 3, true, resolver);
    EXPECT_EQ(Names(table), (std::vector<std::string>{kSeparatorText, "stale.name", "second.test",
                                                      "stale.name"}));
    EXPECT_EQ(resolver.lookups, 1);

    // Without useDNS every row of the section is emptied and nobody is asked.
    LookUpHostNames(table, 0, table.rowCount(), false, resolver);
    EXPECT_EQ(Names(table), (std::vector<std::string>{kSeparatorText, "", "", ""}));
    EXPECT_EQ(resolver.lookups, 1);
    LookUpHostNames(table, 3, 1, true, resolver);  // an empty section
    EXPECT_EQ(resolver.lookups, 1);
}

TEST(LookUpHostNamesTest, LookUpsInFlightReachTheBoundAndNeverPassIt) {
    // Every look-up waits at a gate that opens for good once the bound is in flight (or, so that
    // a pool that never gets there fails quickly, once one look-up has waited long).
    fakes::FakeResolver resolver;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    resolver.onLookUp = [&](uint32_t) {
        std::unique_lock held(lock);
        if (resolver.inFlight >= kMaxLookupThreads) {
            open = true;
            changed.notify_all();
        }
        if (!changed.wait_for(held, 5s, [&] { return open; })) {
            open = true;
            changed.notify_all();
        }
    };
    resolver.delay = [](uint32_t) { return 1ms; };
    HostTable table = StaleTable(3 * kMaxLookupThreads + 5);
    const int threadsBefore = ThreadsBefore();
    LookUpHostNames(table, 1, table.rowCount(), true, resolver);
    EXPECT_EQ(resolver.mostInFlight, kMaxLookupThreads);
    EXPECT_EQ(resolver.lookups, 3 * kMaxLookupThreads + 5);
    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "a look-up thread outlived the call";

    // A section smaller than the bound starts no more look-ups than it has rows.
    resolver.onLookUp = nullptr;
    resolver.mostInFlight = 0;
    HostTable small = StaleTable(3);
    LookUpHostNames(small, 1, small.rowCount(), true, resolver);
    EXPECT_LE(resolver.mostInFlight, 3);
}

}  // namespace
}  // namespace nodulex
