#include "history/inventory_types.h"

#include <array>
#include <utility>

namespace nodulex::history {

namespace {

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

std::string_view ChangeKindName(ChangeKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return name;
        }
    }
    return {};
}

std::optional<ChangeKind> ChangeKindFromName(std::string_view name) {
    for (const auto& [k, text] : kKindNames) {
        if (text == name) {
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace nodulex::history
