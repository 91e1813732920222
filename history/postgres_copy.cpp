#include "history/postgres_copy.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace nodulex::history {

namespace {

constexpr std::string_view kInsertInto = "INSERT INTO ";
constexpr std::string_view kValues = " VALUES (";
constexpr std::string_view kOnConflict = " ON CONFLICT (";
constexpr std::string_view kDoUpdateSet = " DO UPDATE SET ";
constexpr std::string_view kReturning = " RETURNING ";
// The temporary tables are named by the kinds of their columns, so that statements of the
// same shape share one; PostgreSQL's names hold at most 63 bytes.
constexpr std::string_view kTablePrefix = "nodulex_copy_";
constexpr std::size_t kMostNameLength = 63;
// How much of the data goes to libpq at once: its buffer grows to what it is given.
constexpr std::size_t kCopyChunk = 64 * 1024;

// The end of the parenthesis opened just before `at` (past its ")"), or npos; quoted text is
// skipped whole.
std::size_t EndOfParenthesis(std::string_view text, std::size_t at) {
    int depth = 1;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            quoted = c != '\'';
        } else if (c == '\'') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// `values` with each parameter $k in place of column pk of the copied row `i`; false when one
// is not among `kinds`.
bool ParametersToColumns(std::string_view values, ParameterKinds kinds, std::string& out) {
    for (std::size_t at = 0; at < values.size();) {
        if (values[at] != '$') {
            out += values[at++];
            continue;
        }
        std::size_t end = at + 1;
        std::size_t number = 0;
        while (end < values.size() && std::isdigit(static_cast<unsigned char>(values[end])) != 0 &&
               number <= kinds.size()) {
            number = number * 10 + static_cast<std::size_t>(values[end] - '0');
            ++end;
        }
        if (end == at + 1 || number == 0 || number > kinds.size()) {
            return false;
        }
        out += "i.p" + std::to_string(number);
        at = end;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

// The comma-separated items of `list` that are outside parentheses and quotes, trimmed.
std::vector<std::string_view> TopLevelItems(std::string_view list) {
    std::vector<std::string_view> items;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at < list.size(); ++at) {
        const char c = list[at];
        if (quoted) {
            quoted = c != '\'';
        } else if (c == '\'') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            items.push_back(Trimmed(list.substr(start, at - start)));
            start = at + 1;
        }
    }
    items.push_back(Trimmed(list.substr(start)));
    return items;
}

bool FlushAll(PGconn* conn, const std::function<bool(short)>& wait) {
    for (;;) {
        const int left = PQflush(conn);  // 1: more to send
        if (left <= 0) {
            return left == 0;
        }
        // The server may answer meanwhile (an error ends the COPY early): read what comes.
        if (!wait(static_cast<short>(POLLIN | POLLOUT)) || PQconsumeInput(conn) == 0) {
            return false;
        }
    }
}

}  // namespace

std::optional<CopyStatements> CopyStatementsFor(std::string_view insert, ParameterKinds kinds) {
    const std::string table = std::string(kTablePrefix) + std::string(kinds);
    if (!insert.starts_with(kInsertInto) || kinds.empty() || table.size() > kMostNameLength ||
        kinds.find_first_not_of("ti") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t open = insert.find('(');
    const std::size_t columnsEnd = EndOfParenthesis(insert, open + 1);
    const std::size_t valuesAt = insert.find(kValues);
    if (open == std::string_view::npos || columnsEnd == std::string_view::npos ||
        valuesAt != columnsEnd) {
        return std::nullopt;
    }
    const std::string_view target =
        Trimmed(insert.substr(kInsertInto.size(), open - kInsertInto.size()));
    const std::vector<std::string_view> columns =
        TopLevelItems(insert.substr(open + 1, columnsEnd - open - 2));
    const std::size_t valuesOpen = valuesAt + kValues.size();
    const std::size_t valuesEnd = EndOfParenthesis(insert, valuesOpen);
    if (valuesEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::vector<std::string_view> values =
        TopLevelItems(insert.substr(valuesOpen, valuesEnd - 1 - valuesOpen));
    const std::string_view rest = insert.substr(valuesEnd);
    if (values.size() != columns.size() || rest.find('$') != std::string_view::npos) {
        return std::nullopt;  // the merge has no parameters of its own
    }
    // The copied row as the one-row statement's values, named as its columns: what an upsert
    // calls `excluded`.
    std::string named = "SELECT i.ord";
    for (std::size_t k = 0; k < columns.size(); ++k) {
        std::string value;
        if (!ParametersToColumns(values[k], kinds, value)) {
            return std::nullopt;
        }
        named += ", " + value + " AS " + std::string(columns[k]);
    }
    named += " FROM i";
    std::string columnList;
    for (const std::string_view column : columns) {
        columnList += (columnList.empty() ? "" : ", ") + std::string("e.") + std::string(column);
    }

    const std::string qualified = "pg_temp." + table;
    CopyStatements statements;
    // ON COMMIT DELETE ROWS: whatever a failed merge left never reaches the next transaction.
    statements.start =
        "CREATE TEMPORARY TABLE IF NOT EXISTS " + qualified + " (ord BIGINT NOT NULL";
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        statements.start +=
            ", p" + std::to_string(k + 1) + (kinds[k] == 'i' ? " BIGINT" : " TEXT") + " NOT NULL";
    }
    statements.start += ") ON COMMIT DELETE ROWS; COPY " + qualified + " FROM STDIN";
    const std::string with =
        "WITH i AS (SELECT * FROM " + qualified + " WHERE ord >= $1), e AS (" + named + ")";
    const std::string head(insert.substr(0, valuesAt));

    const std::size_t conflictAt = rest.find(kOnConflict);
    const std::size_t setAt = rest.find(kDoUpdateSet);
    const std::size_t returningAt = rest.find(kReturning);
    if (conflictAt == std::string_view::npos || setAt == std::string_view::npos) {
        if (returningAt != std::string_view::npos) {
            return std::nullopt;  // no way to tell which row answered for which
        }
        statements.merge = with + " " + head + " SELECT " + columnList + " FROM e ORDER BY e.ord" +
                           std::string(rest);
        return statements;
    }
    // An upsert: the rows there are updated by one join, which is much cheaper than taking
    // each through the conflict; the others are inserted, still as the upsert (a row another
    // writer added meanwhile is updated after all).
    const std::size_t keysOpen = conflictAt + kOnConflict.size();
    const std::size_t keysEnd = EndOfParenthesis(rest, keysOpen);
    if (keysEnd == std::string_view::npos || setAt < keysEnd) {
        return std::nullopt;
    }
    const std::vector<std::string_view> keys =
        TopLevelItems(rest.substr(keysOpen, keysEnd - 1 - keysOpen));
    const std::size_t setStart = setAt + kDoUpdateSet.size();
    const std::string_view set =
        rest.substr(setStart, returningAt == std::string_view::npos ? std::string_view::npos
                                                                    : returningAt - setStart);
    std::vector<std::string_view> returning;
    if (returningAt != std::string_view::npos) {
        returning = TopLevelItems(rest.substr(returningAt + kReturning.size()));
    }
    std::string matched;
    std::string joined;
    for (const std::string_view key : keys) {
        matched += std::string(matched.empty() ? "" : " AND ") + std::string(target) + "." +
                   std::string(key) + " = excluded." + std::string(key);
        joined += std::string(joined.empty() ? "" : " AND ") + "n." + std::string(key) + " = e." +
                  std::string(key);
    }
    std::string updatedAnswer = "excluded.ord";
    std::string insertedAnswer;
    std::string answer = "ord";
    for (std::size_t k = 0; k < returning.size(); ++k) {
        const std::string name = "r" + std::to_string(k + 1);
        updatedAnswer +=
            ", " + std::string(target) + "." + std::string(returning[k]) + " AS " + name;
        insertedAnswer += ", n." + name;
        answer += ", " + name;
    }
    std::string updated = "u AS (UPDATE " + std::string(target) + " SET " + std::string(set) +
                          " FROM e AS excluded WHERE " + matched + " RETURNING " + updatedAnswer +
                          ")";
    std::string inserted =
        head + " SELECT " + columnList +
        " FROM e WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.ord = e.ord) ORDER "
        "BY e.ord" +
        std::string(rest.substr(
            0, returningAt == std::string_view::npos ? std::string_view::npos : returningAt));
    if (returning.empty()) {
        statements.merge = with + ", " + updated + " " + inserted;
        return statements;
    }
    inserted += " RETURNING ";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        inserted += std::string(keys[k]) + ", ";
    }
    for (std::size_t k = 0; k < returning.size(); ++k) {
        inserted += std::string(returning[k]) + " AS r" + std::to_string(k + 1) +
                    (k + 1 < returning.size() ? ", " : "");
    }
    // Each answer with the place of its row among the copied ones.
    statements.merge = with + ", " + updated + ", n AS (" + inserted + ") SELECT " + answer +
                       " FROM (SELECT * FROM u UNION ALL SELECT e.ord" + insertedAnswer +
                       " FROM n JOIN e ON " + joined + ") a ORDER BY ord";
    return statements;
}

CopyLine& CopyLine::Field(std::string_view text) {
    if (!first_) {
        line_ += '\t';
    }
    first_ = false;
    for (const char c : text) {
        switch (c) {
            case '\\':
                line_ += "\\\\";
                break;
            case '\t':
                line_ += "\\t";
                break;
            case '\n':
                line_ += "\\n";
                break;
            case '\r':
                line_ += "\\r";
                break;
            default:
                line_ += c;
        }
    }
    return *this;
}

void CopyLine::EndInto(std::string& data) {
    data += line_;
    data += '\n';
    line_.clear();
    first_ = true;
}

bool SendCopyData(PGconn* conn, std::string_view data, const std::function<bool(short)>& wait) {
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t size = std::min(kCopyChunk, data.size() - at);
        const int put = PQputCopyData(conn, data.data() + at, static_cast<int>(size));
        if (put < 0) {
            return false;
        }
        if (put == 0) {  // the buffer is full: wait until the socket takes more
            if (!wait(POLLOUT)) {
                return false;
            }
            continue;
        }
        at += size;
        if (!FlushAll(conn, wait)) {
            return false;
        }
    }
    for (;;) {
        const int ended = PQputCopyEnd(conn, nullptr);
        if (ended < 0) {
            return false;
        }
        if (ended == 1) {
            return FlushAll(conn, wait);
        }
        if (!wait(POLLOUT)) {
            return false;
        }
    }
}

}  // namespace nodulex::history
