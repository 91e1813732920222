// How the stores answer the inventory page's selections in their databases: one set of
// statements for both dialects, and what is left to decide in memory where SQL cannot keep the
// rule of history/page_selection.h exactly.
//
// The database filters by site, state, kind and text, counts, sorts and cuts; a request reads
// at most the rows it shows. Where a text holds what the database cannot match as the rule does
// (a ':' of a MAC written with colons, the separators of the services column's text, bytes
// PostgreSQL keeps escaped) the database reads only the rows that hold every plain part of the
// text, and the rule decides those one by one. Where an order cannot be had from SQL (the
// services and IPv6 columns; on PostgreSQL the texts that are not all ASCII) the rows come
// unsorted and the rule keeps the first ones, never holding more than twice the page's rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/inventory_store.h"
#include "history/schema.h"

namespace nodulex::history {

// A value bound to a statement's parameter $n (n: its place in the list, from 1).
struct SqlValue {
    bool isText = true;
    std::string text;
    std::int64_t number = 0;
};

// One row of a page's statement, as history/store_rows.h reads it.
class PageRow {
  public:
    virtual ~PageRow() = default;
    virtual std::string Text(int column) const = 0;
    virtual std::int64_t Int(int column) const = 0;
};

// A store's way to run one statement (in its dialect) with `values`, handing each row to `each`
// as it comes, inside the transaction the store holds for the selection.
using PageRunner =
    std::function<StoreStatus(const std::string& sql, const std::vector<SqlValue>& values,
                              const std::function<void(const PageRow&)>& each)>;

StoreStatus SelectHostsWith(const PageRunner& run, SqlDialect dialect,
                            const HostSelection& selection, SelectedHosts& selected);
StoreStatus SelectChangesWith(const PageRunner& run, SqlDialect dialect,
                              const ChangeSelection& selection, SelectedChanges& selected);

}  // namespace nodulex::history
