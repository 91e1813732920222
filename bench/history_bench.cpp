// The inventory database at its intended size: 90 days of 5-minute scans of a 250-host LAN
// (about 6.5 million rows) with the churn of a real one, then the times of writing one 2048-row
// scan, of a MAC's history and of the changes of the last 24 hours, and the size per million rows.
//
//   history_bench DATABASE [DAYS [HOSTS]]
//
// A DATABASE that holds scans already is measured as it is; otherwise it is filled first (a
// minute or two). Prints one figure per line.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "history/change_derivation.h"
#include "history/inventory_recorder.h"
#include "history/sqlite_inventory_store.h"

namespace {

using namespace nodulex::history;
using Clock = std::chrono::steady_clock;

constexpr char kSite[] = "bench";
constexpr Seconds kInterval = 300;  // a scan every 5 minutes
constexpr int kBigScanRows = 2048;  // a full host table
constexpr int kWriteRounds = 10;    // 2048-row scans written one after the other
constexpr int kQueryRounds = 50;
constexpr int kScansPerHour = 12;
constexpr int kAbsencePeriod = 101;  // hours: each host is away for an hour this often
constexpr int kPhones = 3;           // devices with a new randomised MAC every day
constexpr int kFirstPhoneOctet = 240;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Hex2(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xff);
    return text;
}

ScanRow Host(int subnet, int k) {
    ScanRow row;
    row.section = 1;
    row.ip = "10.77." + std::to_string(subnet) + "." + std::to_string(k % 254 + 1);
    row.mac = "0050-56" + Hex2(subnet) + "-" + Hex2(k >> 8) + Hex2(k);
    row.vendor = "VMware, Inc.";
    row.hostName = "pc" + std::to_string(k) + "-" + std::to_string(subnet) + ".bench.test";
    return row;
}

// Scan `index` of the LAN: every host but those away this hour, and the phones with the MAC of
// the day.
std::vector<ScanRow> LanScan(long index, int hosts) {
    std::vector<ScanRow> rows;
    const long hour = index / kScansPerHour;
    const long day = index / (kScansPerHour * 24);
    for (int k = 1; k <= hosts; ++k) {
        if ((hour + k) % kAbsencePeriod != 0) {
            rows.push_back(Host(0, k));
        }
    }
    for (int p = 0; p < kPhones; ++p) {
        ScanRow phone;
        phone.section = 1;
        phone.ip = "10.77.0." + std::to_string(kFirstPhoneOctet + p);
        phone.mac = "02" + Hex2(p) + "-" + Hex2(static_cast<int>(day >> 8)) +
                    Hex2(static_cast<int>(day)) + "-0000";
        rows.push_back(phone);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].rowNumber = static_cast<int>(i) + 1;
    }
    return rows;
}

bool Write(InventoryStore& store, SiteState& state, Seconds started, std::vector<ScanRow> rows) {
    ScanRecord scan{kSite,           started, started + 2, "Network(s) - 10.77.0.0",
                    std::move(rows), {},      false};
    const Derivation d = DeriveChanges(state, scan.rows, started, kDefaultGoneAfter);
    const StoreStatus status = store.WriteScan({scan, d.changes, d.hosts, d.addresses});
    if (!status.ok()) {
        std::fprintf(stderr, "history_bench: %s\n", status.message.c_str());
        return false;
    }
    ApplyDerivation(state, d);
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

long long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_bench DATABASE [DAYS [HOSTS]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int days = argc > 2 ? std::atoi(argv[2]) : kDefaultKeepDays;
    const int hosts = argc > 3 ? std::atoi(argv[3]) : 250;
    const long scans = static_cast<long>(days) * 24 * kScansPerHour;
    // The scans end now, so that the daemon's retention keeps them when it writes to this file.
    const Seconds start = static_cast<Seconds>(std::time(nullptr)) - scans * kInterval;

    StoreStatus status;
    auto store = SqliteInventoryStore::Open(path, SqliteInventoryStore::Access::kWrite, status);
    if (!store) {
        std::fprintf(stderr, "history_bench: %s: %s\n", path.c_str(), status.message.c_str());
        return 1;
    }
    SiteState state;
    if (!store->LoadSite(kSite, state).ok()) {
        return 1;
    }
    long index = 0;
    long long rowsWritten = 0;  // known when this run fills the database
    if (state.hosts.empty()) {
        const auto began = Clock::now();
        for (; index < scans; ++index) {
            std::vector<ScanRow> rows = LanScan(index, hosts);
            rowsWritten += static_cast<long long>(rows.size());
            if (!Write(*store, state, start + index * kInterval, std::move(rows))) {
                return 1;
            }
            if (index % 2880 == 0) {
                std::fprintf(stderr, "history_bench: %ld of %ld scans written\n", index, scans);
            }
        }
        std::printf("filled: %ld scans in %.1f s (%.2f ms a scan)\n", scans,
                    Ms(Clock::now() - began) / 1000,
                    Ms(Clock::now() - began) / static_cast<double>(scans));
    } else {
        index = scans;
    }
    std::vector<HostRecord> known;
    store->Hosts(std::string(kSite), known);
    std::vector<ChangeRecord> all;
    store->ChangesSince(0, std::string(kSite), all);
    const Seconds now = start + index * kInterval;

    // 2048-row scans: the LAN's hosts and the rest of a full table on other subnets, written
    // as the daemon's writer does, with the retention's pruning after each.
    std::vector<double> writes;
    std::vector<double> prunes;
    for (int round = 0; round < kWriteRounds; ++round) {
        std::vector<ScanRow> rows = LanScan(index, hosts);
        for (int k = 0; static_cast<int>(rows.size()) < kBigScanRows; ++k) {
            rows.push_back(Host(1 + k / 254, k));
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].rowNumber = static_cast<int>(i) + 1;
        }
        const Seconds started = start + index * kInterval;
        rowsWritten += rowsWritten > 0 ? static_cast<long long>(rows.size()) : 0;
        const auto began = Clock::now();
        if (!Write(*store, state, started, rows)) {
            return 1;
        }
        const auto written = Clock::now();
        store->Prune(kSite, started - kDefaultKeepDays * kSecondsPerDay, kMostScansPrunedAtOnce);
        writes.push_back(Ms(written - began));
        prunes.push_back(Ms(Clock::now() - written));
        ++index;
    }
    std::printf("write of a %d-row scan, the first (%d hosts new): %.1f ms, its pruning %.1f ms\n",
                kBigScanRows, kBigScanRows - hosts - kPhones, writes[0], prunes[0]);
    writes.erase(writes.begin());
    prunes.erase(prunes.begin());
    std::printf(
        "write of a %d-row scan, median of the next %d: %.1f ms (most %.1f), pruning "
        "%.1f ms\n",
        kBigScanRows, kWriteRounds - 1, Median(writes),
        *std::max_element(writes.begin(), writes.end()), Median(prunes));

    const std::string mac = Host(0, 2).mac;  // away an hour now and then, seen all along
    std::vector<double> histories;
    std::vector<double> changes;
    HostHistory history;
    std::vector<ChangeRecord> recent;
    for (int round = 0; round < kQueryRounds; ++round) {
        auto began = Clock::now();
        store->HistoryOfMac(mac, std::nullopt, history);
        histories.push_back(Ms(Clock::now() - began));
        began = Clock::now();
        store->ChangesSince(now - kSecondsPerDay, std::nullopt, recent);
        changes.push_back(Ms(Clock::now() - began));
    }
    std::int64_t seen = 0;
    for (const Sighting& s : history.sightings) {
        seen += s.scans;
    }
    std::printf(
        "history of %s (%zu sightings of %lld scans, %zu changes): first %.2f ms, median "
        "%.2f ms\n",
        mac.c_str(), history.sightings.size(), static_cast<long long>(seen), history.changes.size(),
        histories[0], Median(histories));
    std::printf("changes since 24 h (%zu of them): first %.2f ms, median %.2f ms\n", recent.size(),
                changes[0], Median(changes));

    store.reset();  // the last connection checkpoints the log into the file
    const double megabytes = static_cast<double>(FileSize(path) + FileSize(path + "-wal")) / 1e6;
    std::printf("database: %.1f MB, %zu hosts, %zu changes\n", megabytes, known.size(), all.size());
    if (rowsWritten > 0) {
        const double millions = static_cast<double>(rowsWritten) / 1e6;
        std::printf("rows: %.2f million: %.1f MB per million rows\n", millions,
                    megabytes / millions);
    }
    return 0;
}
