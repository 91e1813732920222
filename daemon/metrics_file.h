// The daemon's metrics for a Prometheus node exporter's textfile collector: written after each
// scan in the text exposition format, whole, under a temporary name and renamed over the file,
// so that the collector reads either the previous scan's metrics or the new ones.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex {

struct DaemonState;

inline constexpr char kMetricsOption[] = "--metrics";
inline constexpr std::size_t kChangeKindCount =
    static_cast<std::size_t>(history::ChangeKind::kConflict) + 1;

// One section of a scan's host table: the daemon's own addresses, an interface's ARP sweep
// or a ping range.
struct HostSection {
    int number = 0;     // its place in the table, 0 for the own addresses
    std::string sweep;  // "own", "arp" or "ping"
    std::string area;   // the interface's name, or the range "FIRST-LAST"
    int hosts = 0;
};

struct MetricsSnapshot {
    double scanDurationSeconds = 0;
    double lastScanTimestampSeconds = 0;        // when the scan ended, seconds since the epoch
    std::optional<double> scanIntervalSeconds;  // none without AutoRun
    std::vector<HostSection> sections;
    std::array<std::uint64_t, kChangeKindCount> changes{};  // by ChangeKind, the daemon's life
    std::uint64_t spooledScans = 0;
    std::uint64_t viewConnectionsRefused = 0;
    std::uint64_t refusedViewRequests = 0;
    std::uint64_t refusedConfigurationRequests = 0;
};

// A label value as the exposition format quotes it: backslash, double quote and line feed
// escaped.
std::string EscapeLabelValue(std::string_view value);
// The whole file: every metric with its HELP and TYPE lines, each line ended by "\n".
std::string FormatMetrics(const MetricsSnapshot& metrics);
// The host sections of the scan in `state`, with the area each one swept.
std::vector<HostSection> HostSections(const DaemonState& state);

// The file named by --metrics and what it counts over the daemon's life. Used by the scan
// thread, but for Count, which the watch's thread calls too.
class MetricsFile {
  public:
    explicit MetricsFile(std::string path) : path_(std::move(path)) {}
    // Removes the temporaries of the file that a daemon killed in the middle of a write left.
    void RemoveLeftovers() const;
    // A scan's changes, counted as soon as they are known.
    void Count(const std::vector<history::Change>& changes);
    // The completion's last step. A file that cannot be written is told once (until a write
    // succeeds again); the scan goes on regardless.
    void Write(DaemonState& state);
    // Writes `metrics` as the file; whether it was written.
    bool Write(const MetricsSnapshot& metrics);

  private:
    std::string path_;
    std::array<std::atomic<std::uint64_t>, kChangeKindCount> changes_{};
    bool told_ = false;
};

}  // namespace nodulex
