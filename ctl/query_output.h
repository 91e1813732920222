// What the history query commands share: opening the database read-only, and writing their
// records as aligned text, JSON or CSV.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/commands.h"
#include "history/inventory_types.h"
#include "history/sqlite_inventory_store.h"
#include "history/store_location.h"

namespace nodulex::ctl {

// One value of a record: text, a count, a time (epoch seconds UTC), a yes/no, a MAC (as the
// history stores it: text tables print it so, JSON and CSV as "00:1b:21:aa:01:0b"), the MACs
// that answered for an address, the services a host announces or a list of addresses. Empty
// text and MACs, no time and empty lists are null in JSON.
struct Cell {
    enum class Kind { kText, kNumber, kTime, kFlag, kMac, kAnswers, kServices, kList };
    Kind kind = Kind::kText;
    std::string text;
    std::int64_t number = 0;
    std::vector<history::Answer> answers;
    std::vector<history::Service> services;
    std::vector<std::string> list;

    static Cell Text(std::string value) { return {Kind::kText, std::move(value), 0, {}, {}, {}}; }
    static Cell Number(std::int64_t value) { return {Kind::kNumber, {}, value, {}, {}, {}}; }
    static Cell Time(history::Seconds value) { return {Kind::kTime, {}, value, {}, {}, {}}; }
    static Cell Flag(bool value) { return {Kind::kFlag, {}, value ? 1 : 0, {}, {}, {}}; }
    static Cell Mac(std::string value) { return {Kind::kMac, std::move(value), 0, {}, {}, {}}; }
    static Cell Answers(std::vector<history::Answer> value) {
        return {Kind::kAnswers, {}, 0, std::move(value), {}, {}};
    }
    // JSON: an array of {"type", "instance"}; text and CSV: "TYPE INSTANCE|TYPE INSTANCE".
    static Cell Services(std::vector<history::Service> value) {
        return {Kind::kServices, {}, 0, {}, std::move(value), {}};
    }
    // JSON: an array of strings; text and CSV: separated by spaces.
    static Cell List(std::vector<std::string> value) {
        return {Kind::kList, {}, 0, {}, {}, std::move(value)};
    }
};

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};

// The options every query command takes; what is left (the command's own) stays in `rest`.
struct QueryOptions {
    QueryFormat format = QueryFormat::kText;
    history::StoreLocation database{history::StoreLocation::Kind::kSqliteFile,
                                    history::kDefaultDatabase};
    history::SiteScope site;  // every site unless --site names one
};

// Takes --format, --database and --site out of `arguments` (without --database, the database is
// DefaultDatabase's); std::nullopt after telling the operator what is wrong. Other arguments go
// to `rest`.
std::optional<QueryOptions> ReadQueryOptions(const Command& command,
                                             std::span<const std::string> arguments,
                                             std::vector<std::string>& rest, int& status);

// The time the only option left in `rest`, --since, names (24h when it is not given), or
// std::nullopt after telling the operator what is wrong (`status` kExitUsage).
std::optional<history::Seconds> ReadSinceOption(const Command& command,
                                                const std::vector<std::string>& rest, int& status);

// What --database names, or std::nullopt after telling the operator what is wrong with it
// (`status` kExitUsage).
std::optional<history::StoreLocation> ReadDatabaseOption(const Command& command,
                                                         const std::string& value, int& status);

// The database when no --database names one: what NODULEX_DATABASE names (checked as
// --database is), else Nodulex.db of the working directory or of the install (LocalFile), else
// Nodulex.db of the working directory all the same; std::nullopt after telling the operator what
// is wrong with the variable (`status` kExitUsage).
std::optional<history::StoreLocation> DefaultDatabase(const Command& command, int& status);
// For the message of a database that cannot be opened: when it is the default file and no
// readable one was found, where nodulexctl looked and how to name another; "" otherwise.
std::string NoLocalDatabaseHint(const history::StoreLocation& location);

// The database opened read-only; nullptr after saying why (exit kExitNoDatabase).
std::unique_ptr<history::InventoryStore> OpenQueryDatabase(const Context& context,
                                                           const history::StoreLocation& location);
// Says that the database could not be read; returns kExitNoDatabase.
int FailReading(const Context& context, const history::StoreLocation& location,
                const history::StoreStatus& status);

// Aligned columns under a header line, every control character as '?'; an array of objects;
// RFC 4180 with a header, text as CsvField makes it (no cell a spreadsheet takes for a formula).
std::string WriteTable(const Table& table, QueryFormat format);
// The objects of the JSON array one a line (ndjson), each with a first member "type": `type`
// when that is given.
std::string WriteNdjson(const Table& table, std::string_view type = {});

// A table written a row at a time, as WriteTable (JSON: WriteNdjson with `type`) writes it
// whole: what a command of many rows uses, so that it never holds them all as cells.
class TableWriter {
  public:
    TableWriter(std::vector<std::string> columns, QueryFormat format, std::string_view type = {});
    void Add(const std::vector<Cell>& row);
    // The whole text; the writer is done.
    std::string Finish();

  private:
    std::vector<std::string> columns_;
    QueryFormat format_;
    std::string type_;
    std::size_t rows_ = 0;
    std::string out_;
    // Text: every field's printable text one after the other, and their lengths.
    std::string texts_;
    std::vector<std::uint32_t> lengths_;  // a database text is far below 4 GiB
    std::vector<std::size_t> widths_;
};

Table HostsTable(const std::vector<history::HostRecord>& hosts);
Table ChangesTable(const std::vector<history::ChangeRecord>& changes);
// What writes changes as WriteTable(ChangesTable(changes), format) does, given each by
// ChangeRow.
TableWriter ChangesWriter(QueryFormat format);
std::vector<Cell> ChangeRow(const history::ChangeRecord& record);
Table SightingsTable(const std::vector<history::Sighting>& sightings);

// When --site named a site the database knows nothing of, says so on standard error, as
// `history` does for a MAC or an address; a failed look-up says nothing (the query's own read
// tells it).
void NoteUnknownSite(const Context& context, history::InventoryStore& store,
                     const history::SiteScope& site);

// Writes `text` to standard output; kExitDone, or kExitUsage after saying it could not.
int WriteQueryOutput(const Context& context, const std::string& text);

}  // namespace nodulex::ctl
