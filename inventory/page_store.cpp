/*
 * Turns the configured database text into an opened store together with the names and errors the
 * page and log need. Parsing comes first, and a failure there returns with no store and no names;
 * a failure to open leaves the names set.
 */
#include "inventory/page_store.h"

#include <string_view>

#include "history/store_location.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {

namespace {

// The name of a file without its folders; for a server the display name up to its server.
std::string PageNameOf(const history::StoreLocation& location, const std::string& displayName) {
    constexpr std::string_view kServerPart = " on ";
    if (location.kind == history::StoreLocation::Kind::kSqliteFile) {
        const std::size_t slash = location.target.find_last_of('/');
        return slash == std::string::npos ? location.target : location.target.substr(slash + 1);
    }
    // Without " on " find gives npos and the whole name stays; "hosts on db1" becomes "hosts".
    return displayName.substr(0, displayName.find(kServerPart));
}

}  // namespace

OpenedStore OpenPageStore(const std::string& database) {
    OpenedStore opened;
    const std::optional<history::StoreLocation> location =
        history::ParseStoreLocation(database, opened.locationError);
    if (!location) {
        return opened;
    }
    // An empty locationError is how callers tell that the text was parsed.
    opened.locationError.clear();
    opened.displayName = history::DisplayName(*location);
    opened.pageName = PageNameOf(*location, opened.displayName);
    opened.store = history::OpenForQueries(*location, opened.status, kDatabaseExchangeLimit);
    return opened;
}

}  // namespace nodulex::inventory
