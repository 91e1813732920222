// Monthly partitions of the two tables that grow with every scan, for PostgreSQL: `changes` by
// the month of `seen_at` (UTC), `scan_rows` by blocks of scan ids of about a month each (scan ids
// grow with time; a row names no time of its own). `nodulexctl upgrade --partition-by-month`
// converts the tables; the daemons' pruning then keeps partitions made ahead and drops whole
// ones that the retention has passed. The partitions are made and dropped by functions that the
// conversion creates with the schema owner's rights, so that the daemons' writer role, which
// may change no table, can do both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "history/inventory_store.h"

namespace nodulex::history {

// The advisory lock of every change to the schema ("Nodulex" in ASCII): migrations and the
// conversion wait for each other.
inline constexpr std::int64_t kMigrationLock = 0x4E6F64756C6578;
// The advisory lock of one daemon's making and dropping of partitions ("Nodulez").
inline constexpr std::int64_t kPartitionLock = 0x4E6F64756C657A;

// Months of `changes` made ahead of the server's current month.
inline constexpr int kPartitionMonthsAhead = 2;
// A block of `scan_rows` is made to hold the scan ids up to the end of the month, at the rate
// that ids were used in the last kScanRateDays days, and never fewer than kMinScanBlock.
inline constexpr int kScanRateDays = 31;
inline constexpr std::int64_t kMinScanBlock = 100;
// Partitions one upkeep makes at most (a time given far ahead makes no thousands at once).
inline constexpr int kMostPartitionsMadeAtOnce = 24;
// How long the daemon's pruning waits for the tables when a partition is to be made or
// dropped: past it the rows go one by one this time, and the partition at a later pruning.
inline constexpr char kPartitionLockTimeout[] = "5s";

struct PartitionReport {
    bool converted = false;   // false: the tables were partitioned already
    int made = 0;             // partitions made ahead by this run
    std::string newestMonth;  // the last month with a partition of changes, "YYYY-MM"
};

// Converts `changes` and `scan_rows` of the database that `conninfo` names (of this program's
// schema version) into monthly partitions, in one transaction: the tables as they are become
// the first partitions (they are checked, not copied), every column, index, constraint, view
// and grant they have is carried over, and the next months are made. Run again, it converts
// nothing and makes what is missing ahead. Needs the role that owns the tables.
StoreStatus PartitionByMonth(const std::string& conninfo, PartitionReport& report);

namespace sql {

// Whether the database is partitioned by PartitionByMonth: 1 or 0.
inline constexpr std::string_view kSelectPartitioned =
    "SELECT (pg_catalog.to_regproc('nodulex_partition_prune') IS NOT NULL)::integer";
// Taken first by a transaction of a partitioned database that changes more than one of the
// three tables and does not take them in this order itself (as a scan's write does).
inline constexpr std::string_view kLockTablesInOrder =
    "LOCK TABLE scans, scan_rows, changes IN ROW EXCLUSIVE MODE";
// Makes the partitions due ahead; gives how many it made.
inline constexpr std::string_view kMakePartitions = "SELECT nodulex_partition_upkeep()";
// Drops the partitions whose every row the retention of site $1 removes (it keeps what started
// at or after $2) and that no other site has rows in; with a block of scan rows go its scans,
// and the site's changes before $2. Gives how many it dropped.
inline constexpr std::string_view kDropOldPartitions =
    "SELECT nodulex_partition_prune($1::text, $2::bigint)";

}  // namespace sql

}  // namespace nodulex::history
