// A scan's rows go to PostgreSQL by COPY into a temporary table of the session, and one
// set-based statement merges them into the inventory: a few exchanges for a scan of any size,
// instead of one statement for each row. The statement is derived from the one-row statement
// that the stores share (history/schema.h), so both ways write exactly the same.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nodulex::history {

// The type of each parameter $1, $2, ... of a one-row statement: 't' text, 'i' an integer.
using ParameterKinds = std::string_view;

// What COPY needs for a one-row statement "INSERT INTO t (...) VALUES (...) [rest]".
struct CopyStatements {
    // Makes the temporary table (unless the session has it) and starts the COPY into it.
    std::string start;
    // Runs the statement once for all the rows copied from $1 on (their `ord`, which grows
    // through the session: what an earlier merge of the transaction copied stays until the
    // commit), in their order, with `rest` (ON CONFLICT, RETURNING) as it is. An upsert with
    // RETURNING answers `ord` first.
    std::string merge;
};

// std::nullopt when `insert` is not of that form or names a parameter beyond `kinds`.
std::optional<CopyStatements> CopyStatementsFor(std::string_view insert, ParameterKinds kinds);

// The last item of each key, in the items' order: what one upsert after another leaves, for
// the merge, which may take each row once.
template <typename Item, typename KeyOf>
std::vector<const Item*> LastOfEachKey(const std::vector<Item>& items, KeyOf keyOf) {
    std::unordered_set<std::string_view> seen;
    std::vector<const Item*> last;
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (seen.insert(keyOf(*item)).second) {
            last.push_back(&*item);
        }
    }
    std::reverse(last.begin(), last.end());
    return last;
}

// One line of COPY's text format: the fields, tab-separated, escaped.
class CopyLine {
  public:
    // `text` is valid UTF-8 without NUL (as the store sends all text).
    CopyLine& Field(std::string_view text);
    // Appends the line to `data`.
    void EndInto(std::string& data);

  private:
    std::string line_;
    bool first_ = true;
};

// Sends `data` to a COPY ... FROM STDIN that the server awaits, and ends it. `wait(events)`
// waits until the socket is ready for `events` and gives false when the time ran out. False
// when the connection failed or the time ran out; the server's answer follows as usual.
bool SendCopyData(PGconn* conn, std::string_view data, const std::function<bool(short)>& wait);

}  // namespace nodulex::history
