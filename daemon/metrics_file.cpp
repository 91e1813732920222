#include "daemon/metrics_file.h"

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "common/address_ranges.h"
#include "daemon/daemon_state.h"
#include "daemon/leftover_files.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "daemon/scan_history.h"
#include "daemon/swept_areas.h"

namespace nodulex {

namespace {

constexpr char kSeparatorText[] = "------------";

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The shortest text that reads back as the same value, without an exponent where that is as
// short ("900", "0.25").
std::string Number(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void Sample(std::string& out, std::string_view name, std::string_view labels,
            const std::string& value) {
    out.append(name);
    if (!labels.empty()) {
        out.append("{").append(labels).append("}");
    }
    out.append(" ").append(value).append("\n");
}

std::string Label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

bool IsSeparatorRow(const HostRow& row) {
    return std::strcmp(row.ip, kSeparatorText) == 0 && std::strcmp(row.mac, kSeparatorText) == 0;
}

std::string AreaText(const history::SweptArea& area) {
    if (area.where != kPingArea) {
        return area.where;
    }
    std::string text;
    for (const auto& [first, last] : area.spans) {
        text += (text.empty() ? "" : ",") + DottedAddress(htonl(first)) + "-" +
                DottedAddress(htonl(last));
    }
    return text;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string FormatMetrics(const MetricsSnapshot& m) {
    std::string out;
    Family(out, "nodulex_scan_duration_seconds", "gauge", "How long the last scan took.");
    Sample(out, "nodulex_scan_duration_seconds", "", Number(m.scanDurationSeconds));
    Family(out, "nodulex_last_scan_timestamp_seconds", "gauge",
           "When the last scan ended, in seconds since the epoch.");
    Sample(out, "nodulex_last_scan_timestamp_seconds", "", Number(m.lastScanTimestampSeconds));
    if (m.scanIntervalSeconds) {
        Family(out, "nodulex_scan_interval_seconds", "gauge",
               "The time between the end of a scan and the start of the next (AutoRun on).");
        Sample(out, "nodulex_scan_interval_seconds", "", Number(*m.scanIntervalSeconds));
    }
    Family(out, "nodulex_hosts", "gauge",
           "Hosts in each section of the last scan's host table, by the area it swept.");
    for (const HostSection& s : m.sections) {
        std::string labels =
            Label("section", std::to_string(s.number)) + "," + Label("sweep", s.sweep);
        if (s.sweep == "arp") {
            labels += "," + Label("interface", s.area);
        } else if (s.sweep == kPingArea) {
            labels += "," + Label("range", s.area);
        }
        Sample(out, "nodulex_hosts", labels, std::to_string(s.hosts));
    }
    Family(out, "nodulex_changes_total", "counter",
           "Changes the history derived since the daemon started, by kind.");
    for (std::size_t k = 0; k < kChangeKindCount; ++k) {
        const auto kind = static_cast<history::ChangeKind>(k);
        Sample(out, "nodulex_changes_total", Label("kind", history::ChangeKindName(kind)),
               std::to_string(m.changes[k]));
    }
    Family(out, "nodulex_history_spooled_scans", "gauge",
           "Scans waiting in the spool for the history database.");
    Sample(out, "nodulex_history_spooled_scans", "", std::to_string(m.spooledScans));
    Family(out, "nodulex_view_connections_refused_total", "counter",
           "View-port connections closed unserved because the most allowed at once were served.");
    Sample(out, "nodulex_view_connections_refused_total", "",
           std::to_string(m.viewConnectionsRefused));
    Family(out, "nodulex_refused_requests_total", "counter",
           "Command blocks refused (wrong password or malformed), by port.");
    Sample(out, "nodulex_refused_requests_total", Label("port", "configuration"),
           std::to_string(m.refusedConfigurationRequests));
    Sample(out, "nodulex_refused_requests_total", Label("port", "view"),
           std::to_string(m.refusedViewRequests));
    return out;
}

std::vector<HostSection> HostSections(const DaemonState& state) {
    const ScanData& scan = state.scan;
    std::vector<HostSection> sections(1 + scan.sectionAreas.size());
    sections[0].sweep = "own";
    for (std::size_t i = 1; i < sections.size(); ++i) {
        sections[i].number = static_cast<int>(i);
        const std::size_t a = scan.sectionAreas[i - 1];
        if (a < scan.areas.size()) {
            const history::SweptArea& area = scan.areas[a];
            sections[i].sweep = area.where == kPingArea ? kPingArea : "arp";
            sections[i].area = AreaText(area);
        }
    }
    std::size_t current = 0;
    for (int r = 0; r < scan.hostTable.rowCount(); ++r) {
        if (IsSeparatorRow(scan.hostTable.Row(r))) {
            ++current;
        } else if (current < sections.size()) {
            ++sections[current].hosts;
        }
    }
    return sections;
}

void MetricsFile::RemoveLeftovers() const {
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    RemoveTemporariesIn(folder, kTemporaryInfix,
                        [&](std::string_view name) { return name == base; });
}

void MetricsFile::Count(const std::vector<history::Change>& changes) {
    for (const history::Change& change : changes) {
        const auto k = static_cast<std::size_t>(change.kind);
        if (k < kChangeKindCount) {
            ++changes_[k];
        }
    }
}

bool MetricsFile::Write(const MetricsSnapshot& metrics) {
    std::string refusal;
    errno = 0;
    if (ReplaceOwnFile(path_, FormatMetrics(metrics), refusal)) {
        told_ = false;
        return true;
    }
    if (!told_) {
        NoteToOperator(OwnFileFailure(path_, refusal, errno) +
                       "; the metrics are written again after the next scan");
        told_ = true;
    }
    return false;
}

void MetricsFile::Write(DaemonState& state) {
    const ScanData& scan = state.scan;
    MetricsSnapshot m;
    m.scanDurationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - scan.started).count();
    m.lastScanTimestampSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const ScanSettings settings = SettingsSnapshot(state);
    if (settings.AutoRun != 0) {
        m.scanIntervalSeconds =
            settings.Interval * std::chrono::duration<double>(state.minute).count();
    }
    m.sections = HostSections(state);
    for (std::size_t k = 0; k < kChangeKindCount; ++k) {
        m.changes[k] = changes_[k].load();
    }
    m.spooledScans = state.history != nullptr ? state.history->Spooled() : 0;
    m.viewConnectionsRefused = state.viewConnectionsTurnedAway.load();
    m.refusedViewRequests = state.refusedViewRequests.load();
    m.refusedConfigurationRequests = state.refusedConfigurationRequests.load();
    Write(m);
}

}  // namespace nodulex
