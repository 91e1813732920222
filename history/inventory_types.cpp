/*
 * Builds the record of a watch hearing and maps change kinds to and from their names through one
 * table, so both directions agree.
 */
#include "history/inventory_types.h"

#include <array>
#include <utility>

namespace nodulex::history {

namespace {

// SelectChangesWith puts these names between single quotes in its SQL, so none may contain one.
constexpr std::array<std::pair<ChangeKind, std::string_view>, 8> kKindNames = {{
    {ChangeKind::kNew, "new"},
    {ChangeKind::kRandom, "random"},
    {ChangeKind::kMacChanged, "mac-changed"},
    {ChangeKind::kMoved, "moved"},
    {ChangeKind::kRenamed, "renamed"},
    {ChangeKind::kGone, "gone"},
    {ChangeKind::kBack, "back"},
    {ChangeKind::kConflict, "conflict"},
}};

}  // namespace

ScanRecord WatchRecord(Seconds heardAt, std::vector<ScanRow> stations) {
    ScanRecord record;
    record.started = heardAt;
    record.ended = heardAt;
    // Site, network line and areas keep their empty defaults.
    record.rows = std::move(stations);
    record.watch = true;
    return record;
}

std::string_view ChangeKindName(ChangeKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return name;
        }
    }
    // A kind without a row above gives an empty view.
    return {};
}

std::optional<ChangeKind> ChangeKindFromName(std::string_view name) {
    for (const auto& [k, text] : kKindNames) {
        if (text == name) {
            return k;
        }
    }
    // The match is exact: "Gone" or "" gives nullopt.
    return std::nullopt;
}

}  // namespace nodulex::history
