#include "history/postgres_copy.h"

#include <poll.h>

#include <algorithm>
#include <cctype>

namespace nodulex::history {

namespace {

constexpr std::string_view kInsertInto = "INSERT INTO ";
constexpr std::string_view kValues = " VALUES (";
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
    const std::size_t values = insert.find(kValues);
    if (values == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t open = values + kValues.size();
    const std::size_t end = EndOfParenthesis(insert, open);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = insert.substr(end);
    if (rest.find('$') != std::string_view::npos) {
        return std::nullopt;  // the merge has no parameters of its own
    }
    std::string columns;
    if (!ParametersToColumns(insert.substr(open, end - 1 - open), kinds, columns)) {
        return std::nullopt;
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
    statements.merge = "WITH i AS (DELETE FROM " + qualified + " RETURNING *) " +
                       std::string(insert.substr(0, values)) + " SELECT " + columns +
                       " FROM i ORDER BY i.ord" + std::string(rest);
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
