/*
 * Turns a finished scan into a record for the inventory recorder and carries the result through
 * the completion step. Derive keeps the recorder's ticket in `ticket_`; PrepareScript writes that
 * ticket's changes to a file, AfterScript removes the file, and Submit gives the ticket back to
 * the recorder and empties `ticket_`. SubmitWatch derives and submits in one call with a ticket of
 * its own, so `ticket_` is left untouched. Changes that come back through the recorder's callback
 * go to the on-change program, directly for a scan and through a batch for the watch.
 */
#include "daemon/scan_history.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/limits.h"
#include "common/own_file.h"
#include "daemon/daemon_state.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "history/changes_file.h"

namespace nodulex {

namespace {

constexpr std::size_t kHostNameBufferSize = 256;  // HOST_NAME_MAX and its terminator
constexpr char kUnnamedSite[] = "localhost";

// Unset, or text that does not begin with a number, means no pause; "250ms" counts as 250.
std::chrono::milliseconds PauseBeforeCommit() {
    const char* text = std::getenv(kPauseBeforeCommitVariable);
    return std::chrono::milliseconds(text != nullptr ? std::strtol(text, nullptr, 10) : 0);
}

history::RecorderSettings SettingsOf(const HistoryOptions& options) {
    history::RecorderSettings settings;
    settings.site = options.site.empty() ? DefaultSiteName() : options.site;
    settings.keepDays = options.keepDays;
    settings.goneAfter = options.goneAfter;
    settings.spoolPath = history::kSpoolFileName;
    return settings;
}

history::Seconds EpochOf(const std::tm& local) {
    std::tm copy = local;  // localtime_r set its daylight-saving flag: the time comes back exact
    return static_cast<history::Seconds>(std::mktime(&copy));
}

// When getcwd fails, "." still gives a usable path, though a relative one.
std::string WorkingDirectory() {
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string(".");
}

// Both fields must hold the separator text; a row with it in just one of them is recorded as a
// host.
bool IsSeparator(const HostRow& row) {
    return FieldText(row.ip) == kSeparatorText && FieldText(row.mac) == kSeparatorText;
}

}  // namespace

std::string HistoryVendor(const ManufacturerList& makers, const std::string& mac) {
    std::string_view vendor = makers.Name(FindManufacturer(makers, mac));
    while (!vendor.empty() && vendor.front() == ' ') {
        vendor.remove_prefix(1);  // the list keeps the space after the key
    }
    return std::string(vendor);
}

std::vector<history::ScanRow> HistoryRows(const HostTable& table, const ManufacturerList& makers,
                                          const RowAnswers& alsoAnswered,
                                          const RowDiscoveries& discovered) {
    std::vector<history::ScanRow> rows;
    rows.reserve(static_cast<std::size_t>(table.rowCount()));
    int section = 0;
    for (int i = 0; i < table.rowCount(); ++i) {
        const HostRow& row = table.Row(i);
        if (IsSeparator(row)) {
            ++section;
            continue;
        }
        history::ScanRow r;
        // The table's own index, with separators counted, because `alsoAnswered` and `discovered`
        // are keyed by it. Host, separator, host gives records with row numbers 0 and 2 in
        // sections 0 and 1.
        r.rowNumber = i;
        r.section = section;
        r.ip = FieldText(row.ip);
        r.mac = FieldText(row.mac);
        r.netbiosName = FieldText(row.netbiosName);
        r.hostName = FieldText(row.hostName);
        if (!r.mac.empty()) {
            r.vendor = HistoryVendor(makers, r.mac);
        }
        if (const auto others = alsoAnswered.find(i); others != alsoAnswered.end()) {
            for (const MacAddress& mac : others->second) {
                const std::string text = FormatMac(mac);
                r.alsoAnswered.push_back({text, HistoryVendor(makers, text)});
            }
        }
        if (const auto found = discovered.find(i); found != discovered.end()) {
            r.discovery = found->second;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string DefaultSiteName() {
    char name[kHostNameBufferSize] = {};
    // The length passed leaves out the last byte of the zeroed buffer, so the name stays
    // terminated even if it was cut short.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return kUnnamedSite;
    }
    return name;
}

// The callback captures `this` and looks at the two optionals only when it is called, so they can
// be filled in the body, before Start. Without an on-change program both stay empty and the
// callback does nothing.
ScanHistory::ScanHistory(const HistoryOptions& options)
    : log_(history::HistoryLogFor(*options.database), std::string(kDaemonName) + ": "),
      opener_(history::MakeStoreOpener(*options.database, PauseBeforeCommit())),
      recorder_(
          SettingsOf(options), *opener_, log_,
          [this](const history::ScanRecord& scan, const std::vector<history::Change>& changes) {
              if (scan.watch && watchChanges_) {
                  watchChanges_->Add(changes, scan.started);
              } else if (changeProgram_) {
                  changeProgram_->Run(changes, scan.started);
              }
          }) {
    if (!options.onChange.empty()) {
        changeProgram_.emplace(options.onChange, log_);
        // The batch is built on the program, so the program must be emplaced first.
        watchChanges_.emplace(*changeProgram_, log_);
    }
    // What a kill left of the files that live while a program runs.
    std::remove(kChangesFile);
    std::remove(kChangeProgramFile);
}

void ScanHistory::Start() {
    recorder_.Start();
}

void ScanHistory::Derive(const ScanData& scan, const ManufacturerList& makers) {
    history::ScanRecord record;
    record.started = EpochOf(scan.scanStartTime);
    record.ended = std::time(nullptr);
    record.networkLine = scan.networkLine;
    record.rows = HistoryRows(scan.hostTable, makers, scan.alsoAnswered, scan.discovered);
    record.areas = scan.areas;
    ticket_ = recorder_.Derive(std::move(record));
}

// No ticket, unknown changes or a file that cannot be written all give an empty environment, so
// the script never sees the variable without its file. A scan that is known to have no changes
// still gets a file.
ScriptEnvironment ScanHistory::PrepareScript() {
    const std::vector<history::Change>* changes = ticket_ ? ticket_->changes() : nullptr;
    if (changes == nullptr) {
        return {};
    }
    // Cleared so that the failure line below cannot show an error left over from an earlier call.
    errno = 0;
    std::string refusal;
    if (!ReplaceOwnFile(kChangesFile, history::ChangesFileText(*changes), refusal)) {
        // Told once per run of failures: the next successful write resets the flag, and a later
        // failure is told again.
        if (!toldChangesFile_) {
            log_.Say(OwnFileFailure(kChangesFile, refusal, errno) +
                     "; the post-scan script gets no " + kChangesVariable);
            toldChangesFile_ = true;
        }
        return {};
    }
    toldChangesFile_ = false;
    // The full path lets the script find the file after changing its directory.
    return {{kChangesVariable, WorkingDirectory() + "/" + kChangesFile}};
}

void ScanHistory::AfterScript() {
    std::remove(kChangesFile);
}

std::vector<history::Change> ScanHistory::SubmitWatch(history::ScanRecord record) {
    record.watch = true;
    history::InventoryRecorder::Ticket ticket = recorder_.Derive(std::move(record));
    // Copied before the ticket is moved into Submit. Unknown changes come back as an empty list,
    // the same as no changes.
    std::vector<history::Change> changes =
        ticket.changes() != nullptr ? *ticket.changes() : std::vector<history::Change>();
    recorder_.Submit(std::move(ticket));
    return changes;
}

void ScanHistory::Submit() {
    if (ticket_) {
        recorder_.Submit(std::move(*ticket_));
        // Moving from the ticket does not empty the optional; without the reset a second Submit
        // would hand over a moved-from ticket.
        ticket_.reset();
    }
}

}  // namespace nodulex
