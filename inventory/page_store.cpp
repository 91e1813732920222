#include "inventory/page_store.h"

#include "history/store_location.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {

OpenedStore OpenPageStore(const std::string& database) {
    OpenedStore opened;
    const std::optional<history::StoreLocation> location =
        history::ParseStoreLocation(database, opened.locationError);
    if (!location) {
        return opened;
    }
    opened.locationError.clear();
    opened.displayName = history::DisplayName(*location);
    opened.store = history::OpenForQueries(*location, opened.status, kDatabaseExchangeLimit);
    return opened;
}

}  // namespace nodulex::inventory
