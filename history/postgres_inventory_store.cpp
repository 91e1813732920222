#include "history/postgres_inventory_store.h"

#include "history/store_location.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "history/host_order.h"
#include "history/page_queries.h"
#include "history/postgres_copy.h"
#include "history/postgres_partitions.h"
#include "history/schema.h"
#include "history/store_rows.h"

namespace nodulex::history {

namespace {

// Connection settings that apply unless the connection string or libpq's environment sets
// them: a server that does not answer, or a network that is cut, is noticed within tens of
// seconds rather than after the system's TCP timeouts (hours).
constexpr char kConnectTimeoutSeconds[] = "10";
constexpr char kKeepaliveIdleSeconds[] = "10";
constexpr char kKeepaliveIntervalSeconds[] = "5";
constexpr char kKeepaliveCount[] = "3";
constexpr char kTcpUserTimeoutMs[] = "30000";
constexpr char kApplicationName[] = "nodulexd";
// How long the question whether a server answers at all may take, after a connection failed.
constexpr char kPingTimeoutSeconds[] = "2";
// The daemon's writer takes a server only where a session may write: of several servers named
// (a primary and its standbys), libpq tries each in turn and skips those that are read-only.
constexpr char kWriterSessionAttrs[] = "read-write";
// What a refused writer asks then, to tell a read-only server from one that is not there.
constexpr char kAnySessionAttrs[] = "any";
// How often a follower on a hot standby, which cannot LISTEN, reads the changes anyway.
constexpr std::chrono::milliseconds kStandbyPollInterval{1000};
// How long one statement may run, unless the role or database sets its own: a hung server
// never holds the daemon's writer for ever.
constexpr char kStatementTimeout[] = "60s";
// How long the daemon's writer waits for one answer of the server: past the statement timeout
// above (which a server that never answers never applies), the connection is given up and made
// anew at the next write.
constexpr std::chrono::milliseconds kWriterExchangeLimit{90'000};
// How long a cancel request sent after a time limit ran out may take before the program goes
// on without knowing: a server may take it and never close the connection.
constexpr std::chrono::milliseconds kMostCancelWait{1000};
constexpr int kCancelErrorSize = 256;  // libpq's advice for PQcancel's error buffer

// Statements sent at once before their answers are read: a scan's write takes a few round
// trips instead of one for each row, and the socket's buffers never fill both ways.
constexpr std::size_t kPipelineBatch = 256;
// Migrations take kMigrationLock (history/postgres_partitions.h), so that daemons that start at
// once against a new database bring its schema up once.

// Held by a scan's transaction from its first change to its commit, so that writers of
// several sites commit changes in the order of their ids: a follower that has read up to an
// id can never miss a lower one committed later.
constexpr std::int64_t kChangeOrderLock = 0x4E6F64756C6579;
constexpr std::string_view kLockChangeOrder = "SELECT pg_advisory_xact_lock($1)";
// Tells the listeners of kChangesChannel, at the commit, that the site has new changes.
constexpr std::string_view kNotifyChanges = "SELECT pg_notify($1, $2)";

// Text goes to the server as UTF-8, which it checks; names from the network may hold any
// bytes. A byte that is no part of valid UTF-8 (and NUL, which text cannot hold) travels as
// the private-use character U+F700 + byte; the bytes of a character of that range itself are
// sent the same way, so that every text comes back exactly as it was.
constexpr unsigned char kEscapeLead = 0xEF;
constexpr unsigned char kEscapeSecondFirst = 0x9C;  // U+F700 .. U+F7FF: EF 9C 80 .. EF 9F BF
constexpr unsigned char kEscapeSecondLast = 0x9F;

// The length of the valid UTF-8 character at `at`, or 0.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    // Reading past the end yields 0, which is no continuation byte, so a character cut off by the
    // end of the text gets length 0 without an access out of range. C3 A9 gives 2, a lone C3 at
    // the end gives 0.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i])
                               : static_cast<unsigned char>(0);
    };
    const unsigned char c = byte(at);
    const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // NUL is outside this range and falls through to the final return of 0. ToDatabase therefore
    // escapes it; left as it is, it would end the C string that Params::Pointers hands to libpq.
    if (c >= 0x01 && c <= 0x7F) {
        return 1;
    }
    // C0 and C1 could only begin overlong forms, so the range starts at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        return continuation(at + 1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char second = byte(at + 1);
        // The second byte rules out overlong forms after E0 and UTF-16 surrogates after ED,
        // neither of which is valid UTF-8: ED 9F BF gives 3, ED A0 80 gives 0.
        const bool ok = (c == 0xE0 ? second >= 0xA0 : true) && (c == 0xED ? second < 0xA0 : true);
        return ok && continuation(at + 1) && continuation(at + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char second = byte(at + 1);
        // Likewise F0 needs at least 90 to be no overlong form, and F4 must stay below 90 to
        // remain within U+10FFFF.
        const bool ok = (c == 0xF0 ? second >= 0x90 : true) && (c == 0xF4 ? second < 0x90 : true);
        return ok && continuation(at + 1) && continuation(at + 2) && continuation(at + 3) ? 4 : 0;
    }
    return 0;
}

// The third byte is not tested here; ToDatabase asks only about a character that CharacterLength
// has accepted. The bounds test comes first, so FromDatabase may ask at any position, including
// the last two bytes.
bool IsEscape(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == kEscapeLead &&
           static_cast<unsigned char>(text[at + 1]) >= kEscapeSecondFirst &&
           static_cast<unsigned char>(text[at + 1]) <= kEscapeSecondLast;
}

// The top two bits of the byte go into the second output byte and the low six into the third. E9
// becomes EF 9F A9 (U+F7E9), and NUL becomes EF 9C 80 (U+F700).
void AppendEscaped(std::string& out, unsigned char byte) {
    out += static_cast<char>(kEscapeLead);
    out += static_cast<char>(kEscapeSecondFirst + (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

// The result is valid UTF-8 without NUL, whatever the input holds. It can be longer than the
// input: a stray byte grows to three bytes, and a character from the escape range itself grows
// from three to nine.
std::string ToDatabase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        if (length == 0 || (length == 3 && IsEscape(text, at))) {
            // An invalid byte is escaped alone and checking resumes at the very next byte, so
            // valid text right behind it is kept as it is. A character of the escape range is
            // valid, so it is taken whole, as its three bytes.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < count; ++i) {
                AppendEscaped(out, static_cast<unsigned char>(text[at + i]));
            }
            at += count;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string FromDatabase(std::string_view text) {
    // Every escape starts with this lead byte, so text without it needs no decoding.
    if (text.find(static_cast<char>(kEscapeLead)) == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (IsEscape(text, at)) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            const auto third = static_cast<unsigned char>(text[at + 2]);
            // The reverse of AppendEscaped: 9F A9 gives (3 << 6) | 29 hex = E9. Decoded bytes are
            // not examined again, so three escapes that yield EF 9C 80 stay those three bytes
            // instead of collapsing into a NUL.
            out += static_cast<char>(((second - kEscapeSecondFirst) << 6) | (third & 0x3F));
            at += 3;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// libpq's message as one line: it ends its own with a line end and breaks some with tabs.
std::string OneLine(std::string_view text) {
    std::string out;
    // A run of whitespace is only remembered, and written as one space when another visible
    // character follows. Leading and trailing whitespace therefore disappears.
    bool space = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            space = !out.empty();
        } else {
            if (space) {
                out += ' ';
                space = false;
            }
            out += c;
        }
    }
    return out;
}

constexpr std::string_view kReadOnlyTransaction = "25006";

StoreFault FaultOf(std::string_view sqlState, bool connectionLost) {
    if (connectionLost || sqlState.starts_with("08") || sqlState == "57P01" ||
        sqlState == "57P02" || sqlState == "57P03") {
        return StoreFault::kUnreachable;  // refused, lost, or the server shutting down
    }
    if (sqlState == kReadOnlyTransaction || sqlState == "42501") {
        return StoreFault::kReadOnly;  // a read-only transaction, or no right to write
    }
    if (sqlState == "53100") {
        return StoreFault::kFull;
    }
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "55P03" || sqlState == "57014") {
        return StoreFault::kBusy;  // serialization, deadlock, a lock or statement timeout
    }
    return StoreFault::kOther;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline DeadlineOf(ExchangeLimit limit) {
    return limit ? Deadline(std::chrono::steady_clock::now() + *limit) : std::nullopt;
}

// Waits until the connection's socket is ready for `events` (or fails); false when `deadline`
// came first.
bool WaitForSocket(PGconn* conn, short events, const Deadline& deadline) {
    for (;;) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd socket{PQsocket(conn), events, 0};
        const int ready = poll(&socket, 1, wait);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;  // ready, or broken: libpq's next call tells
        }
    }
}

// Asks the server to cancel what the connection runs, without waiting for it for long: libpq's
// request waits for the server to close its connection, which a hung server may never do. At
// most one request is on its way at a time.
void CancelRunning(PGconn* conn) {
    static std::atomic<bool> cancelling{false};
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) {
        return;
    }
    if (cancelling.exchange(true)) {
        PQfreeCancel(cancel);
        return;
    }
    auto sent = std::make_shared<std::promise<void>>();
    std::future<void> done = sent->get_future();
    std::thread([cancel, sent] {
        char error[kCancelErrorSize] = {};
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
        cancelling = false;
        sent->set_value();
    }).detach();
    done.wait_for(kMostCancelWait);
}

// The parameters of libpq's connection, in the order PQconnectdbParams reads them: the
// defaults first (the connection string overrides them), what must hold after it.
class ConnectParams {
  public:
    ConnectParams(const std::string& conninfo, ExchangeLimit limit, bool writer)
        : limit_(limit), writer_(writer) {
        if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
            Add("connect_timeout", kConnectTimeoutSeconds);
        }
        Add("keepalives", "1");
        Add("keepalives_idle", kKeepaliveIdleSeconds);
        Add("keepalives_interval", kKeepaliveIntervalSeconds);
        Add("keepalives_count", kKeepaliveCount);
        Add("tcp_user_timeout", kTcpUserTimeoutMs);
        if (std::getenv("PGAPPNAME") == nullptr) {
            Add("application_name", kApplicationName);
        }
        Add("dbname", conninfo);  // a connection string or URL, expanded
        Add("client_encoding", "UTF8");
        if (writer_) {
            Add("target_session_attrs", kWriterSessionAttrs);
        }
    }

    // The connection, or one that is not CONNECTION_OK; `timedOut` says whether the time
    // limit ran out on the way.
    PGconn* Connect(bool& timedOut) const { return Connect(timedOut, {}); }
    ExchangeLimit limit() const { return limit_; }
    bool writer() const { return writer_; }
    PGPing Ping() const {
        const Arrays arrays(*this, {"connect_timeout", kPingTimeoutSeconds});
        return PQpingParams(arrays.keys.data(), arrays.values.data(), 1);
    }
    // Whether a server named takes a session that is not asked to write: the writer's was
    // refused because every server that answered is read-only.
    bool ReadOnlyServerAnswers() const {
        bool timedOut = false;
        PGconn* conn = Connect(timedOut, {"target_session_attrs", kAnySessionAttrs});
        const bool answers = conn != nullptr && PQstatus(conn) == CONNECTION_OK;
        PQfinish(conn);
        return answers;
    }

  private:
    PGconn* Connect(bool& timedOut, std::pair<const char*, const char*> last) const {
        const Arrays arrays(*this, last);
        timedOut = false;
        PGconn* conn = limit_ ? ConnectWithin(arrays, *limit_, timedOut)
                              : PQconnectdbParams(arrays.keys.data(), arrays.values.data(), 1);
        // The server's notices and warnings (such as a rollback outside a transaction) would
        // go to standard error: the daemon's stderr carries only what it tells an operator.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        // Every exchange waits on the socket itself, for no longer than the limit.
        if (PQstatus(conn) == CONNECTION_OK) {
            PQsetnonblocking(conn, 1);
        }
        return conn;
    }

    struct Arrays {
        // The arrays borrow their characters from the entries of `params`, which must outlive them
        // unchanged. An empty pair adds nothing, and the null pointers at the end mark the end of
        // the list for libpq.
        Arrays(const ConnectParams& params, std::pair<const char*, const char*> last) {
            for (const auto& [key, value] : params.entries_) {
                keys.push_back(key.c_str());
                values.push_back(value.c_str());
            }
            if (last.first != nullptr) {
                keys.push_back(last.first);
                values.push_back(last.second);
            }
            keys.push_back(nullptr);
            values.push_back(nullptr);
        }
        std::vector<const char*> keys;
        std::vector<const char*> values;
    };
    void Add(std::string key, std::string value) {
        entries_.emplace_back(std::move(key), std::move(value));
    }
    // libpq's connect_timeout holds only for the connection that waits in libpq: this one
    // polls the socket itself, each step until the limit.
    static PGconn* ConnectWithin(const Arrays& arrays, std::chrono::milliseconds limit,
                                 bool& timedOut) {
        PGconn* conn = PQconnectStartParams(arrays.keys.data(), arrays.values.data(), 1);
        if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
            return conn;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        PostgresPollingStatusType step = PGRES_POLLING_WRITING;
        while (step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
            const short events = step == PGRES_POLLING_READING ? POLLIN : POLLOUT;
            if (!WaitForSocket(conn, events, deadline)) {
                timedOut = true;
                return conn;
            }
            step = PQconnectPoll(conn);
        }
        return conn;
    }

    std::vector<std::pair<std::string, std::string>> entries_;
    ExchangeLimit limit_;
    bool writer_;
};

// A statement's parameters, as the text libpq sends.
class Params {
  public:
    Params& Text(std::string_view text) {
        values_.push_back(ToDatabase(text));
        kinds_ += 't';
        return *this;
    }
    Params& Int(std::int64_t value) {
        values_.push_back(std::to_string(value));
        kinds_ += 'i';
        return *this;
    }
    // The columns of DiscoveryColumns.
    Params& Found(const Discovery& d) {
        return Text(d.mdnsName).Text(ServicesText(d.services)).Text(d.kind).Text(WordsText(d.ipv6));
    }
    int Count() const { return static_cast<int>(values_.size()); }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> pointers;
        for (const std::string& value : values_) {
            pointers.push_back(value.c_str());
        }
        return pointers;
    }
    const std::vector<std::string>& Values() const { return values_; }
    // The kind of each value, as COPY's temporary tables type their columns.
    const std::string& Kinds() const { return kinds_; }

  private:
    std::vector<std::string> values_;
    std::string kinds_;
};

// A statement of history/schema.h (or of this file) with its parameters.
struct Statement {
    std::string_view sql;
    Params params;
};

// A result, cleared when it goes.
class Result {
  public:
    // An empty Result is valid: it is what the callers pass as an output, and PQclear accepts a
    // null pointer.
    explicit Result(PGresult* result = nullptr) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    // The swap hands the former result to `other`, whose destructor clears it, so each PGresult is
    // freed exactly once.
    Result& operator=(Result&& other) noexcept {
        std::swap(result_, other.result_);
        return *this;
    }
    PGresult* get() const { return result_; }
    int Rows() const { return PQntuples(result_); }

    // One row, as history/store_rows.h reads it.
    class Row {
      public:
        // A row only borrows the PGresult, so the Result it came from must stay alive while the
        // row is used.
        Row(const PGresult* result, int row) : result_(result), row_(row) {}
        std::string Text(int column) const {
            return FromDatabase(
                std::string_view(PQgetvalue(result_, row_, column),
                                 static_cast<std::size_t>(PQgetlength(result_, row_, column))));
        }
        // Answers arrive as text. libpq gives an empty string for a NULL, which reads as 0 here;
        // where the two must be told apart, IsNull has to be asked first, as PruneInTransaction
        // does.
        std::int64_t Int(int column) const {
            return std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10);
        }
        bool IsNull(int column) const { return PQgetisnull(result_, row_, column) != 0; }

      private:
        const PGresult* result_;
        int row_;
    };
    Row At(int row) const { return Row(result_, row); }

  private:
    PGresult* result_;
};

}  // namespace

struct PostgresInventoryStore::Connection {
    // Takes ownership of `connection`, which the destructor closes. The parameters and the access
    // mode are kept so that Begin can connect again and set the new session up like the first.
    Connection(ConnectParams params, Access how, PGconn* connection)
        : connectParams(std::move(params)), access(how), conn(connection) {}
    ~Connection() { PQfinish(conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectParams connectParams;
    Access access;
    PGconn* conn;  // nullptr once given up after a time limit ran out: made anew at Begin
    std::map<const char*, std::string> prepared;  // statement names by the text's address
    bool timedOut = false;                        // the last exchange ran out of time
    bool listening = false;                       // LISTEN kChangesChannel sent on `conn`
    // A hot standby refuses LISTEN: the changes are read every kStandbyPollInterval instead.
    bool polling = false;
    std::chrono::steady_clock::time_point nextPoll;
    // The COPY form of each statement Copy ran, by the text's address and its values' kinds.
    std::map<std::pair<const char*, std::string>, CopyStatements> copies;
    std::optional<bool> temporaryTables;  // whether the role may make them; asked at first use
    std::int64_t copiedRows = 0;          // the `ord` of the next row Copy sends

    // Sends what `send` queues (it gives libpq's 1 for done) and gathers the answer as PQexec
    // would: the first error, else the last result. Never waits past the limit: the statement
    // is then cancelled and the connection given up. An empty Result when nothing came.
    template <typename Send>
    Result Exchange(Send send) {
        if (conn == nullptr || send() != 1) {
            return Result();
        }
        return Gather(DeadlineOf(connectParams.limit()));
    }

    // The answers of what was sent, up to the end of them (the sync of a pipeline ends one).
    Result Next(const Deadline& deadline) {
        if (conn == nullptr) {
            return Result();
        }
        if (!AwaitAnswer(deadline)) {
            GiveUp();
            return Result();
        }
        return Result(PQgetResult(conn));
    }

    // The failure of `result` (or of the connection when there is none) while `doing`.
    StoreStatus Failure(const PGresult* result, std::string_view doing) const {
        if (timedOut) {
            return {StoreFault::kUnreachable, "no answer from the server within " + LimitText() +
                                                  " while " + std::string(doing)};
        }
        const char* state =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const char* primary =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string message =
            OneLine(primary != nullptr ? std::string_view(primary) : PQerrorMessage(conn));
        if (message.empty()) {
            message = "the server gave no answer";
        }
        StoreFault fault = FaultOf(state != nullptr ? state : "", PQstatus(conn) == CONNECTION_BAD);
        if (fault == StoreFault::kReadOnly && access == PostgresInventoryStore::Access::kWrite &&
            state == kReadOnlyTransaction) {
            // The session was taken as writable: its server became a standby or was set
            // read-only since. Another server named may take the write at the next connection.
            fault = StoreFault::kUnreachable;
            message += " (the server takes no writes now: a standby, or set read-only)";
        }
        return {fault, message + " while " + std::string(doing)};
    }

    // Runs a statement of history/schema.h, prepared once for this session.
    StoreStatus Execute(std::string_view sql, const Params& params, std::string_view doing,
                        Result* out = nullptr) {
        StoreStatus status;
        const std::string* name = Prepared(sql, doing, status);
        if (name == nullptr) {
            return status;
        }
        const std::vector<const char*> values = params.Pointers();
        Result result = Exchange([&] {
            return PQsendQueryPrepared(conn, name->c_str(), params.Count(), values.data(), nullptr,
                                       nullptr, 0);
        });
        const ExecStatusType state = PQresultStatus(result.get());
        if (state != PGRES_TUPLES_OK && state != PGRES_COMMAND_OK) {
            return Failure(result.get(), doing);
        }
        if (out != nullptr) {
            *out = std::move(result);
        }
        return StoreStatus::Ok();
    }

    // Runs a statement made for this one use (the inventory page's), with its parameters.
    StoreStatus Once(const std::string& sql, const Params& params, std::string_view doing,
                     Result* out = nullptr) {
        const std::vector<const char*> values = params.Pointers();
        Result result = Exchange([&] {
            return PQsendQueryParams(conn, sql.c_str(), params.Count(), nullptr, values.data(),
                                     nullptr, nullptr, 0);
        });
        const ExecStatusType state = PQresultStatus(result.get());
        if (state != PGRES_TUPLES_OK && state != PGRES_COMMAND_OK) {
            return Failure(result.get(), doing);
        }
        if (out != nullptr) {
            *out = std::move(result);
        }
        return StoreStatus::Ok();
    }

    // Runs a statement without parameters, such as BEGIN or one of the schema.
    StoreStatus Plain(const std::string& sql, std::string_view doing) {
        Result result = Exchange([&] { return PQsendQuery(conn, sql.c_str()); });
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            return Failure(result.get(), doing);
        }
        return StoreStatus::Ok();
    }

    // Runs `sql` once for each of `items` in a pipeline; `ids`, when given, gets the first
    // column of each one's answer.
    StoreStatus Batch(std::string_view sql, const std::vector<Params>& items,
                      std::string_view doing, std::vector<std::int64_t>* ids = nullptr) {
        if (items.empty()) {
            return StoreStatus::Ok();
        }
        StoreStatus status;
        const std::string* name = Prepared(sql, doing, status);
        if (name == nullptr) {
            return status;
        }
        if (ids != nullptr) {
            ids->assign(items.size(), 0);
        }
        for (std::size_t start = 0; start < items.size(); start += kPipelineBatch) {
            const std::size_t end = std::min(items.size(), start + kPipelineBatch);
            if (conn == nullptr || PQenterPipelineMode(conn) != 1) {
                return Failure(nullptr, doing);
            }
            bool sent = true;
            for (std::size_t i = start; i < end && sent; ++i) {
                const std::vector<const char*> values = items[i].Pointers();
                sent = PQsendQueryPrepared(conn, name->c_str(), items[i].Count(), values.data(),
                                           nullptr, nullptr, 0) == 1;
            }
            sent = sent && PQpipelineSync(conn) == 1;
            StoreStatus failure = sent ? StoreStatus::Ok() : Failure(nullptr, doing);
            if (sent) {
                failure = Answers(start, end, doing, ids);
            }
            if (conn != nullptr && PQexitPipelineMode(conn) != 1 && failure.ok()) {
                failure = Failure(nullptr, doing);
            }
            if (!failure.ok()) {
                return failure;
            }
        }
        return StoreStatus::Ok();
    }

    // Runs `sql` (a one-row INSERT of history/schema.h) once for all of `items`, as Batch
    // would: they go by COPY into a temporary table and one statement merges them, in their
    // order. No two items may be the same row of an upsert (one statement takes each row once).
    // Without the right to temporary tables, the items go one statement each.
    // `first` (with no `ids`) runs just before the merge, in one exchange with it: what the
    // server holds meanwhile (a lock) waits for no answer to come to the program and back.
    StoreStatus Copy(std::string_view sql, const std::vector<Params>& items, std::string_view doing,
                     std::vector<std::int64_t>* ids = nullptr,
                     const std::vector<Statement>& first = {}, const char* then = nullptr,
                     Result* thenAnswer = nullptr) {
        if (items.empty()) {
            return StoreStatus::Ok();
        }
        if (ids != nullptr && (!first.empty() || then != nullptr)) {
            return {StoreFault::kOther, "no answers of a merge after others " + std::string(doing)};
        }
        bool allowed = false;
        if (StoreStatus status = MayCopy(allowed); !status.ok() || !allowed) {
            if (status.ok()) {
                status = Pipeline(first, doing);
            }
            if (status.ok()) {
                status = Batch(sql, items, doing, ids);
            }
            return status.ok() ? Pipeline({}, doing, then, thenAnswer) : status;
        }
        const std::string& kinds = items.front().Kinds();
        auto found = copies.find({sql.data(), kinds});
        if (found == copies.end()) {
            std::optional<CopyStatements> statements = CopyStatementsFor(sql, kinds);
            if (!statements) {
                return {StoreFault::kOther, "no COPY form of the statement " + std::string(doing)};
            }
            found = copies.emplace(std::pair(sql.data(), kinds), std::move(*statements)).first;
        }
        std::string data;
        CopyLine line;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].Kinds() != kinds) {
                return {StoreFault::kOther, "values of other kinds " + std::string(doing)};
            }
            line.Field(std::to_string(copiedRows + i));
            for (const std::string& value : items[i].Values()) {
                line.Field(value);
            }
            line.EndInto(data);
        }
        if (StoreStatus status = CopyIn(found->second.start, data, doing); !status.ok()) {
            return status;
        }
        const std::int64_t firstRow = std::exchange(copiedRows, copiedRows + items.size());
        if (!first.empty() || then != nullptr) {
            std::vector<Statement> all = first;
            all.push_back({found->second.merge, Params().Int(firstRow)});
            return Pipeline(all, doing, then, thenAnswer);
        }
        Result result;
        if (StoreStatus status =
                Execute(found->second.merge, Params().Int(firstRow), doing, &result);
            !status.ok()) {
            return status;
        }
        if (ids != nullptr) {
            // The merge answers each row's place among the items, and what it returns.
            ids->assign(items.size(), 0);
            std::vector<bool> answered(items.size(), false);
            for (int row = 0; row < result.Rows(); ++row) {
                const std::int64_t at = result.At(row).Int(0) - firstRow;
                if (at >= 0 && static_cast<std::size_t>(at) < items.size()) {
                    (*ids)[static_cast<std::size_t>(at)] = result.At(row).Int(1);
                    answered[static_cast<std::size_t>(at)] = true;
                }
            }
            if (std::find(answered.begin(), answered.end(), false) != answered.end()) {
                return {StoreFault::kOther,
                        "the server answered for " + std::to_string(result.Rows()) + " of " +
                            std::to_string(items.size()) + " rows " + std::string(doing)};
            }
        }
        return StoreStatus::Ok();
    }

    // Runs `statements` in one pipeline: one exchange with the server for all of them; then
    // `then` (such as COMMIT, which is never prepared) when given, its answer in `thenAnswer`.
    StoreStatus Pipeline(const std::vector<Statement>& statements, std::string_view doing,
                         const char* then = nullptr, Result* thenAnswer = nullptr) {
        if (statements.empty() && then == nullptr) {
            return StoreStatus::Ok();
        }
        std::vector<const std::string*> names;
        for (const Statement& statement : statements) {
            StoreStatus status;
            names.push_back(Prepared(statement.sql, doing, status));
            if (names.back() == nullptr) {
                return status;
            }
        }
        if (conn == nullptr || PQenterPipelineMode(conn) != 1) {
            return Failure(nullptr, doing);
        }
        bool sent = true;
        for (std::size_t i = 0; i < statements.size() && sent; ++i) {
            const std::vector<const char*> values = statements[i].params.Pointers();
            sent = PQsendQueryPrepared(conn, names[i]->c_str(), statements[i].params.Count(),
                                       values.data(), nullptr, nullptr, 0) == 1;
        }
        if (then != nullptr) {
            sent = sent &&
                   PQsendQueryParams(conn, then, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        }
        const std::size_t count = statements.size() + (then != nullptr ? 1 : 0);
        sent = sent && PQpipelineSync(conn) == 1;
        StoreStatus failure =
            sent ? Answers(0, count, doing, nullptr, then != nullptr ? thenAnswer : nullptr)
                 : Failure(nullptr, doing);
        if (conn != nullptr && PQexitPipelineMode(conn) != 1 && failure.ok()) {
            failure = Failure(nullptr, doing);
        }
        return failure;
    }

  private:
    // Whether the role may make the temporary tables of Copy in this database (asked once).
    StoreStatus MayCopy(bool& allowed) {
        if (!temporaryTables) {
            Result result;
            if (StoreStatus status = Execute(
                    "SELECT pg_catalog.has_database_privilege(pg_catalog.current_database(), "
                    "'TEMPORARY')",
                    Params(), "asking for the right to temporary tables", &result);
                !status.ok()) {
                return status;
            }
            temporaryTables =
                result.Rows() == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
        }
        allowed = *temporaryTables;
        return StoreStatus::Ok();
    }

    // Sends `start` (which ends in a COPY ... FROM STDIN) and then `data`.
    StoreStatus CopyIn(const std::string& start, std::string_view data, std::string_view doing) {
        if (conn == nullptr || PQsendQuery(conn, start.c_str()) != 1) {
            return Failure(nullptr, doing);
        }
        const Deadline deadline = DeadlineOf(connectParams.limit());
        // The answers of the statements before the COPY, and then the server awaits the data.
        for (;;) {
            Result result = Next(deadline);
            const ExecStatusType state = PQresultStatus(result.get());
            if (conn != nullptr && state == PGRES_COPY_IN) {
                break;
            }
            if (conn == nullptr || result.get() == nullptr || state != PGRES_COMMAND_OK) {
                StoreStatus failure = Failure(result.get(), doing);
                if (conn != nullptr) {
                    Gather(deadline);
                }
                return failure;
            }
        }
        bool late = false;
        const bool sent = SendCopyData(conn, data, [&](short events) {
            late = !WaitForSocket(conn, events, deadline);
            return !late;
        });
        if (late) {
            GiveUp();
        }
        if (!sent) {
            return Failure(nullptr, doing);
        }
        Result result = Gather(deadline);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            return Failure(result.get(), doing);
        }
        return StoreStatus::Ok();
    }

    // Reads the answers of the statements [start, end) of a batch up to its sync.
    // `last`, when given, gets the answer of the last statement.
    StoreStatus Answers(std::size_t start, std::size_t end, std::string_view doing,
                        std::vector<std::int64_t>* ids, Result* last = nullptr) {
        StoreStatus failure;
        std::size_t at = start;
        int emptyInARow = 0;
        const Deadline deadline = DeadlineOf(connectParams.limit());
        while (true) {
            Result result = Next(deadline);
            if (conn == nullptr) {
                return Failure(nullptr, doing);
            }
            if (result.get() == nullptr) {
                // One ends each statement's answers; two in a row, or a lost connection, mean
                // that nothing more comes.
                if (PQstatus(conn) == CONNECTION_BAD || ++emptyInARow > 1) {
                    return failure.ok() ? Failure(nullptr, doing) : failure;
                }
                continue;
            }
            emptyInARow = 0;
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC) {
                return failure.ok() && at != end ? Failure(nullptr, doing) : failure;
            }
            if (status == PGRES_TUPLES_OK && ids != nullptr && at < end && result.Rows() > 0) {
                (*ids)[at] = result.At(0).Int(0);
            } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK &&
                       status != PGRES_PIPELINE_ABORTED && failure.ok()) {
                failure = Failure(result.get(), doing);
            }
            if (last != nullptr && at + 1 == end) {
                *last = std::move(result);
            }
            ++at;
        }
    }

    const std::string* Prepared(std::string_view sql, std::string_view doing, StoreStatus& status) {
        const auto found = prepared.find(sql.data());
        if (found != prepared.end()) {
            return &found->second;
        }
        std::string name = "nodulex_" + std::to_string(prepared.size());
        const std::string text(sql);
        Result result =
            Exchange([&] { return PQsendPrepare(conn, name.c_str(), text.c_str(), 0, nullptr); });
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            status = Failure(result.get(), doing);
            return nullptr;
        }
        return &prepared.emplace(sql.data(), std::move(name)).first->second;
    }

    // Waits until libpq has sent all it holds and a whole answer has come (or the connection
    // broke); false when `deadline` came first.
    bool AwaitAnswer(const Deadline& deadline) {
        for (;;) {
            const int flushed = PQflush(conn);  // 1: more to send
            if (flushed < 0 || (flushed == 0 && PQisBusy(conn) == 0)) {
                return true;
            }
            if (!WaitForSocket(conn, static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
                               deadline)) {
                return false;
            }
            if (PQconsumeInput(conn) == 0) {
                return true;  // broken: PQgetResult says so
            }
        }
    }

    Result Gather(const Deadline& deadline) {
        Result kept;
        for (;;) {
            Result next = Next(deadline);
            if (next.get() == nullptr) {
                return conn == nullptr ? Result() : std::move(kept);
            }
            if (kept.get() == nullptr || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) {
                kept = std::move(next);
            }
            if (PQstatus(conn) == CONNECTION_BAD) {
                return kept;
            }
        }
    }

    // The server did not answer in time: what runs there is cancelled, and the connection,
    // whose state is no longer known, is closed.
    void GiveUp() {
        timedOut = true;
        CancelRunning(conn);
        PQfinish(conn);
        conn = nullptr;
        prepared.clear();
    }

    std::string LimitText() const {
        const auto limit = connectParams.limit().value_or(std::chrono::milliseconds{0});
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return seconds * 1000 == limit.count() ? std::to_string(seconds) + " s"
                                               : std::to_string(limit.count()) + " ms";
    }
};

namespace {

// The session's settings: statements that end, read-only transactions for queries, text
// the server stores as it came.
StoreStatus SetUpSession(PostgresInventoryStore::Connection& c) {
    PGconn* conn = c.conn;
    const PostgresInventoryStore::Access access = c.access;
    const char* encoding = PQparameterStatus(conn, "server_encoding");
    if (encoding != nullptr && std::string_view(encoding) != "UTF8" &&
        std::string_view(encoding) != "SQL_ASCII") {
        return {StoreFault::kOther, "the database's encoding is " + std::string(encoding) +
                                        "; create it with ENCODING 'UTF8'"};
    }
    std::string setup = "SELECT pg_catalog.set_config('statement_timeout', '" +
                        std::string(kStatementTimeout) +
                        "', false) WHERE pg_catalog.current_setting('statement_timeout') = '0'";
    if (access == PostgresInventoryStore::Access::kReadOnly) {
        setup += "; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    }
    Result result = c.Exchange([&] { return PQsendQuery(conn, setup.c_str()); });
    const ExecStatusType status = PQresultStatus(result.get());
    if (c.timedOut) {
        return c.Failure(nullptr, "setting up the session");
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        return {FaultOf(state != nullptr ? state : "", PQstatus(conn) == CONNECTION_BAD),
                OneLine(PQerrorMessage(conn)) + " while setting up the session"};
    }
    return StoreStatus::Ok();
}

// A connection, or nullptr with `status` saying why: kUnreachable when no server answered
// (or it is starting or stopping), kCannotOpen when one refused this connection.
PGconn* Connect(const ConnectParams& params, StoreStatus& status) {
    bool timedOut = false;
    PGconn* conn = params.Connect(timedOut);
    if (conn == nullptr) {
        status = {StoreFault::kOther, "out of memory for the connection"};
        return nullptr;
    }
    if (PQstatus(conn) == CONNECTION_OK) {
        status = StoreStatus::Ok();
        return conn;
    }
    status.message = OneLine(PQerrorMessage(conn));
    if (timedOut) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(
            params.limit().value_or(std::chrono::seconds{0}));
        status = {StoreFault::kUnreachable,
                  "no connection to the server within " + std::to_string(seconds.count()) + " s"};
    } else if (PQconnectionNeedsPassword(conn) != 0) {
        status.fault = StoreFault::kCannotOpen;
        status.message +=
            " (the password comes from the password file, ~/.pgpass or "
            "PGPASSFILE, never from the command line)";
    } else if (const PGPing ping = params.Ping();
               ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT) {
        status.fault = StoreFault::kUnreachable;
    } else if (params.writer() && params.ReadOnlyServerAnswers()) {
        // A standby, a demoted primary, a server set read-only: up, but no place for a write.
        // The scans wait for one that takes them, as for a server that is away.
        status = {StoreFault::kUnreachable, "no server named takes writes (" + status.message +
                                                "): a standby, or a server set read-only"};
    } else {
        status.fault = StoreFault::kCannotOpen;
    }
    PQfinish(conn);
    return nullptr;
}

}  // namespace

PostgresInventoryStore::PostgresInventoryStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

PostgresInventoryStore::~PostgresInventoryStore() = default;

std::unique_ptr<PostgresInventoryStore> PostgresInventoryStore::Open(const std::string& conninfo,
                                                                     Access access,
                                                                     StoreStatus& status,
                                                                     ExchangeLimit limit) {
    ConnectParams params(conninfo, limit, access == Access::kWrite);
    PGconn* conn = Connect(params, status);
    if (conn == nullptr) {
        return nullptr;
    }
    std::unique_ptr<PostgresInventoryStore> store(
        new PostgresInventoryStore(std::make_unique<Connection>(std::move(params), access, conn)));
    if (status = SetUpSession(*store->connection_); !status.ok()) {
        return nullptr;
    }
    if (status = store->Prepare(); !status.ok()) {
        return nullptr;
    }
    return store;
}

// Reports what libpq noticed at its last use of the connection and sends nothing. A server that
// went away since may still count as connected.
bool PostgresInventoryStore::Connected() const {
    return PQstatus(connection_->conn) == CONNECTION_OK;
}

std::string PostgresInventoryStore::ConnectedServer() const {
    PGconn* conn = connection_->conn;
    if (!Connected()) {
        return {};
    }
    // The hosts as libpq took them, from the connection string, a service file or the
    // environment: one named alone leaves nothing to choose.
    bool several = false;
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        const std::string_view keyword = o->keyword;
        if ((keyword == "host" || keyword == "hostaddr") && o->val != nullptr &&
            std::string_view(o->val).find(',') != std::string_view::npos) {
            several = true;
        }
    }
    PQconninfoFree(options);
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    return several ? ServerDisplayName(host != nullptr ? host : "", port != nullptr ? port : "")
                   : std::string();
}

// Runs inside the transaction of its caller. On success, version 0 means that the schema does not
// exist yet and none of its names are taken, so every migration is due.
StoreStatus PostgresInventoryStore::ReadSchema(int& version) {
    version = 0;
    Result tables;
    StoreStatus status = connection_->Execute(
        "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = pg_catalog.current_schema()",
        Params{}, "reading the schema", &tables);
    if (!status.ok()) {
        return status;
    }
    // pg_class lists indexes as well as tables, so a clash with either is found.
    std::set<std::string> names;
    for (int row = 0; row < tables.Rows(); ++row) {
        names.insert(tables.At(row).Text(0));
    }
    // The catalog is asked first because selecting from a missing version table would be an error,
    // and an error makes PostgreSQL refuse the rest of the transaction.
    if (names.count("nodulex_schema") == 0) {
        for (const std::string& name : SchemaObjectNames()) {
            if (names.count(name) != 0) {
                return {StoreFault::kForeign, "it holds a table or index \"" + name +
                                                  "\" of another program (no nodulex_schema): "
                                                  "left alone"};
            }
        }
        return StoreStatus::Ok();
    }
    Result result;
    if (status = connection_->Execute(sql::kSelectVersion, Params{}, "reading the schema version",
                                      &result);
        !status.ok()) {
        return status;
    }
    if (result.Rows() != 1) {
        return {StoreFault::kOther, "its nodulex_schema holds no single version: left alone"};
    }
    version = static_cast<int>(result.At(0).Int(0));
    return StoreStatus::Ok();
}

// The version is read in a transaction of its own, which is over before Migrate begins its first.
// Whether that version suits the access mode is decided before anything is changed.
StoreStatus PostgresInventoryStore::Prepare() {
    int version = 0;
    StoreStatus status = Begin("BEGIN");
    if (status.ok()) {
        status = ReadSchema(version);
    }
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    const bool forQueries = connection_->access == Access::kReadOnly;
    if (status = CheckSchemaVersion(version, forQueries); !status.ok()) {
        return status;
    }
    return version < kSchemaVersion ? Migrate() : StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::Migrate() {
    for (const Migration& migration : Migrations()) {
        StoreStatus status = Begin("BEGIN");
        if (!status.ok()) {
            return status;
        }
        // Whoever had the lock before may have done it meanwhile.
        int version = 0;
        status = connection_->Execute("SELECT pg_catalog.pg_advisory_xact_lock($1::bigint)",
                                      Params().Int(kMigrationLock),
                                      "waiting for another program's schema update");
        if (status.ok()) {
            status = ReadSchema(version);
        }
        if (status.ok()) {
            status = CheckSchemaVersion(version, false);
        }
        if (status.ok() && version < migration.version) {
            const std::string doing =
                "bringing the schema to version " + std::to_string(migration.version);
            for (const std::string_view statement : migration.statements) {
                if (!status.ok()) {
                    break;
                }
                const std::string sql = InDialect(statement, SqlDialect::kPostgres);
                if (!sql.empty()) {
                    status = connection_->Plain(sql, doing);
                }
            }
            if (status.ok()) {
                status = connection_->Execute(sql::kClearVersion, Params{}, doing);
            }
            if (status.ok()) {
                status = connection_->Execute(sql::kInsertVersion, Params().Int(migration.version),
                                              doing);
            }
        }
        if (status = Finish(status); !status.ok()) {
            return status;
        }
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::Begin(const char* begin) {
    Connection& c = *connection_;
    StoreStatus status;
    if (PQstatus(c.conn) == CONNECTION_OK) {
        status = c.Plain(begin, "starting a transaction");
        if (status.ok() || PQstatus(c.conn) == CONNECTION_OK) {
            return status;
        }
    }
    // The connection broke since the last statement (the server restarted, say): nothing of
    // this transaction was sent yet, so it is made again and the transaction started anew.
    PGconn* fresh = Connect(c.connectParams, status);
    if (fresh == nullptr) {
        return status;
    }
    PQfinish(c.conn);
    c.conn = fresh;
    c.prepared.clear();
    c.timedOut = false;
    c.listening = false;
    c.polling = false;
    c.temporaryTables.reset();  // another server (of a multi-host string) may say otherwise
    if (status = SetUpSession(c); !status.ok()) {
        return status;
    }
    return c.Plain(begin, "starting a transaction");
}

StoreStatus PostgresInventoryStore::Finish(StoreStatus status) {
    Connection& c = *connection_;
    if (!status.ok()) {
        if (PQstatus(c.conn) == CONNECTION_OK && PQtransactionStatus(c.conn) != PQTRANS_IDLE) {
            c.Exchange([&] { return PQsendQuery(c.conn, "ROLLBACK"); });
        }
        return status;
    }
    Result result = c.Exchange([&] { return PQsendQuery(c.conn, "COMMIT"); });
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        StoreStatus failed = c.Failure(result.get(), "committing");
        // The server may have committed before the connection broke (or before the time ran
        // out); an answer means it did not.
        failed.mayBeStored = PQstatus(c.conn) != CONNECTION_OK;
        return failed;
    }
    // A transaction that failed unnoticed ends in a rollback, which COMMIT reports as done.
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
        return {StoreFault::kOther, "the transaction was rolled back"};
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::LoadSite(const std::string& site, SiteState& state) {
    state = SiteState{};
    // One snapshot: the hosts and the addresses of the same moment.
    StoreStatus status = Begin("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (!status.ok()) {
        return status;
    }
    Result hosts;
    Result addresses;
    Result scans;
    status = connection_->Execute(sql::kSelectSiteHosts, Params().Text(site), "reading the hosts",
                                  &hosts);
    if (status.ok()) {
        status = connection_->Execute(sql::kSelectSiteAddresses, Params().Text(site),
                                      "reading the addresses", &addresses);
    }
    if (status.ok()) {
        status = connection_->Execute(sql::kSelectSiteScans, Params().Text(site),
                                      "reading the scans", &scans);
    }
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < hosts.Rows(); ++row) {
        HostState host = HostColumns(hosts.At(row), 0);
        const std::string key = host.identity;
        state.hosts.emplace(key, std::move(host));
    }
    for (int row = 0; row < addresses.Rows(); ++row) {
        state.addresses.insert(AddressColumns(addresses.At(row)));
    }
    if (scans.Rows() > 0) {
        state.lastScan = scans.At(0).Int(0);
        state.historyTime = scans.At(0).Int(1);
        state.lastStep = scans.At(0).Int(2);
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::WriteScan(const ScanWrite& write) {
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    status = WriteInTransaction(write);
    // A scan with changes is committed by the exchange that writes them.
    if (status.ok() && PQtransactionStatus(connection_->conn) == PQTRANS_IDLE) {
        return status;
    }
    return Finish(status);
}

StoreStatus PostgresInventoryStore::IsStored(const ScanRecord& scan, bool& stored) {
    Connection& c = *connection_;
    stored = false;
    Result result;
    StoreStatus status = c.Execute(sql::kSelectStoredScans,
                                   Params()
                                       .Text(scan.site)
                                       .Int(scan.started)
                                       .Int(scan.ended)
                                       .Text(scan.networkLine)
                                       .Text(RecordKind(scan)),
                                   "looking for the scan", &result);
    if (!status.ok()) {
        return status;
    }
    for (int candidate = 0; candidate < result.Rows(); ++candidate) {
        Result rows;
        if (status = c.Execute(sql::kSelectStoredRows, Params().Int(result.At(candidate).Int(0)),
                               "looking for the scan", &rows);
            !status.ok()) {
            return status;
        }
        std::vector<ScanRow> found;
        for (int row = 0; row < rows.Rows(); ++row) {
            found.push_back(ScanRowColumns(rows.At(row)));
        }
        if (SameRows(std::move(found), scan.rows)) {
            stored = true;
            break;
        }
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::WriteInTransaction(const ScanWrite& write) {
    Connection& c = *connection_;
    const ScanRecord& scan = write.scan;
    Result result;
    StoreStatus status;
    if (write.quiet) {
        // No record: the times its sightings were heard, unless they were written before.
        if (!write.redelivery) {
            if (status = WriteSightings(scan, 0); !status.ok()) {
                return status;
            }
        }
        return WriteHostsAndAddresses(write);
    }
    if (write.redelivery) {
        bool stored = false;
        if (status = IsStored(scan, stored); !status.ok() || stored) {
            return status;  // delivered before, its answer lost: written
        }
    }
    if (status = c.Execute(sql::kInsertScan,
                           Params()
                               .Text(scan.site)
                               .Int(scan.started)
                               .Int(scan.ended)
                               .Text(scan.networkLine)
                               .Text(UnlookedText(scan.areas))
                               .Int(scan.clockStepped ? 1 : 0)
                               .Int(write.historyTime != 0 ? write.historyTime : scan.started)
                               .Text(RecordKind(scan))
                               .Int(static_cast<std::int64_t>(scan.rows.size())),
                           "adding the scan", &result);
        !status.ok()) {
        return status;
    }
    const std::int64_t scanId = result.At(0).Int(0);
    if (status = WriteSightings(scan, scanId); !status.ok()) {
        return status;
    }
    if (status = WriteHostsAndAddresses(write); !status.ok()) {
        return status;
    }
    std::vector<Params> changes;
    for (const Change& ch : write.changes) {
        Params p;
        p.Text(scan.site).Int(scanId).Int(scan.started).Text(ChangeKindName(ch.kind));
        for (const std::string* text :
             {&ch.identity, &ch.mac, &ch.ip, &ch.vendor, &ch.netbiosName, &ch.hostName, &ch.oldMac,
              &ch.oldIp, &ch.oldNetbiosName, &ch.oldHostName}) {
            p.Text(*text);
        }
        p.Text(AnswersText(ch.answers)).Text(ch.mdnsName).Text(ch.oldMdnsName);
        changes.push_back(std::move(p));
    }
    // The changes come last and take their ids in the lock's hold, which lasts to the commit:
    // the other sites' writers wait for as short a time as can be.
    const std::vector<Statement> takeTheOrder = {
        {kLockChangeOrder, Params().Int(kChangeOrderLock)},
        {kNotifyChanges, Params().Text(kChangesChannel).Text(scan.site)},
    };
    // The commit goes with them, so that the lock is let go of without waiting for this
    // program to answer.
    Result committed;
    status = c.Copy(sql::kInsertChange, changes, "adding the changes", nullptr, takeTheOrder,
                    "COMMIT", &committed);
    if (!status.ok()) {
        // As for any commit: when the connection broke, the server may have committed.
        status.mayBeStored = !changes.empty() && PQstatus(c.conn) != CONNECTION_OK;
        return status;
    }
    if (!changes.empty() && std::string_view(PQcmdStatus(committed.get())) != "COMMIT") {
        // A transaction that failed unnoticed ends in a rollback, which COMMIT reports as done.
        return {StoreFault::kOther, "the transaction was rolled back"};
    }
    return status;
}

StoreStatus PostgresInventoryStore::WriteSightings(const ScanRecord& scan, std::int64_t scanId) {
    Connection& c = *connection_;
    StoreStatus status;
    // A sighting that comes twice in one scan (an address in two sections) counts once.
    std::map<std::string, std::size_t> sightingOf;
    std::vector<std::size_t> rowSighting;
    std::vector<Params> sightings;
    for (const ScanRow& r : scan.rows) {
        std::string key = r.mac;
        for (const std::string* part : {&r.ip, &r.vendor, &r.netbiosName, &r.hostName}) {
            key += '\0';
            key += *part;
        }
        const auto [known, added] = sightingOf.emplace(std::move(key), sightings.size());
        if (added) {
            sightings.push_back(Params()
                                    .Text(scan.site)
                                    .Text(r.mac)
                                    .Text(r.ip)
                                    .Text(r.vendor)
                                    .Text(r.netbiosName)
                                    .Text(r.hostName)
                                    .Int(scan.started)
                                    .Found(r.discovery));
        }
        rowSighting.push_back(known->second);
    }
    std::vector<std::int64_t> sightingIds;
    if (status = c.Copy(scan.watch ? sql::kUpsertHeardSighting : sql::kUpsertSighting, sightings,
                        "adding the sightings", &sightingIds);
        !status.ok() || scanId == 0) {
        return status;
    }
    std::vector<Params> rows;
    for (std::size_t i = 0; i < scan.rows.size(); ++i) {
        const ScanRow& r = scan.rows[i];
        rows.push_back(Params()
                           .Int(scanId)
                           .Int(r.rowNumber)
                           .Int(r.section)
                           .Int(sightingIds[rowSighting[i]])
                           .Text(r.dhcpName)
                           .Text(r.vendorClass)
                           .Found(r.discovery));
    }
    return c.Copy(sql::kInsertRow, rows, "adding the rows");
}

StoreStatus PostgresInventoryStore::WriteHostsAndAddresses(const ScanWrite& write) {
    Connection& c = *connection_;
    const ScanRecord& scan = write.scan;
    StoreStatus status;
    std::vector<Params> hosts;
    const auto identity = [](const HostState& h) -> std::string_view { return h.identity; };
    for (const HostState* named : LastOfEachKey(write.hosts, identity)) {
        const HostState& h = *named;
        Params p;
        p.Text(scan.site);
        for (const std::string* text :
             {&h.identity, &h.mac, &h.ip, &h.vendor, &h.netbiosName, &h.hostName}) {
            p.Text(*text);
        }
        p.Int(h.firstSeen)
            .Int(h.lastSeen)
            .Int(h.missedScans)
            .Int(h.gone ? 1 : 0)
            .Int(h.random ? 1 : 0)
            .Text(h.dhcpName)
            .Text(h.vendorClass)
            .Found(h.discovery);
        hosts.push_back(std::move(p));
    }
    if (status = c.Copy(sql::kUpsertHost, hosts, "updating the hosts"); !status.ok()) {
        return status;
    }
    std::vector<Params> addresses;
    const auto address = [](const std::pair<std::string, AddressState>& a) -> std::string_view {
        return a.first;
    };
    for (const auto* named : LastOfEachKey(write.addresses, address)) {
        const auto& [ip, a] = *named;
        addresses.push_back(Params()
                                .Text(scan.site)
                                .Text(ip)
                                .Text(a.mac)
                                .Int(a.since)
                                .Text(WordsText(a.conflict))
                                .Text(a.formerMac)
                                .Int(a.steadyScans));
    }
    return c.Copy(sql::kUpsertAddress, addresses, "updating the addresses");
}

StoreStatus PostgresInventoryStore::Prune(const std::string& site, Seconds before, int mostScans) {
    // In a partitioned database the partitions due ahead are made, and those that the retention
    // has passed as a whole dropped, in a transaction of their own that waits for the tables
    // only briefly: when they are busy, this pruning goes row by row and a later one drops.
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Connection& c = *connection_;
    Result partitioned;
    status = c.Execute(sql::kSelectPartitioned, Params(), "looking for partitions", &partitioned);
    if (!status.ok() || partitioned.Rows() == 0 || partitioned.At(0).Int(0) != 1) {
        return Finish(status.ok() ? PruneInTransaction(site, before, mostScans) : status);
    }
    status = c.Plain(std::string("SET LOCAL lock_timeout = '") + kPartitionLockTimeout + "'",
                     "making the next partitions");
    if (status.ok()) {
        status = c.Execute(sql::kMakePartitions, Params(), "making the next partitions");
    }
    if (status.ok()) {
        status = c.Execute(sql::kDropOldPartitions, Params().Text(site).Int(before),
                           "dropping old partitions");
    }
    const StoreStatus partitions = Finish(status);
    if (partitions.fault == StoreFault::kUnreachable) {
        return partitions;
    }
    if (status = Begin("BEGIN"); !status.ok()) {
        return status;
    }
    // The tables in the order that dropping a partition locks them, or the two would deadlock.
    status = c.Execute(sql::kLockTablesInOrder, Params(), "removing old scans");
    status = Finish(status.ok() ? PruneInTransaction(site, before, mostScans) : status);
    // A lock that was not had in time is no failure: the next pruning tries again.
    return status.ok() && partitions.fault != StoreFault::kBusy ? partitions : status;
}

StoreStatus PostgresInventoryStore::PruneInTransaction(const std::string& site, Seconds before,
                                                       int mostScans) {
    Connection& c = *connection_;
    StoreStatus status =
        c.Execute(sql::kDeleteOldChanges, Params().Text(site).Int(before), "removing old changes");
    if (!status.ok()) {
        return status;
    }
    Result old;
    if (status = c.Execute(sql::kSelectOldScans, Params().Text(site).Int(before).Int(mostScans),
                           "finding old scans", &old);
        !status.ok()) {
        return status;
    }
    std::vector<Params> ids;
    for (int row = 0; row < old.Rows(); ++row) {
        ids.push_back(Params().Int(old.At(row).Int(0)));
    }
    // Each scan's rows first: they refer to it.
    if (status = c.Batch(sql::kDeleteScanRows, ids, "removing an old scan"); !status.ok()) {
        return status;
    }
    if (status = c.Batch(sql::kDeleteScan, ids, "removing an old scan"); !status.ok()) {
        return status;
    }
    for (const std::string_view watch : {sql::kDeleteOldWatchRows, sql::kDeleteOldWatchRecords}) {
        if (status = c.Execute(watch, Params().Text(site).Int(before),
                               "removing old records of the watch");
            !status.ok()) {
            return status;
        }
    }
    Result oldest;
    if (status = c.Execute(sql::kSelectOldestScan, Params().Text(site), "finding the oldest scan",
                           &oldest);
        !status.ok()) {
        return status;
    }
    const Seconds oldestKept =
        oldest.Rows() > 0 && !oldest.At(0).IsNull(0) ? oldest.At(0).Int(0) : before;
    return c.Execute(sql::kDeleteOldSightings, Params().Text(site).Int(oldestKept),
                     "removing old sightings");
}

StoreStatus PostgresInventoryStore::Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) {
    hosts.clear();
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Result result;
    status = connection_->Execute(sql::kSelectHosts, Params().Text(site.value_or("")),
                                  "reading the hosts", &result);
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        const Result::Row r = result.At(row);
        // Column 0 is the site, so the host's columns start at 1. LoadSite reads a statement
        // without the site column and starts at 0.
        hosts.push_back({r.Text(0), HostColumns(r, 1)});
    }
    // The final order comes from ListedBefore, whatever order the server used.
    std::sort(hosts.begin(), hosts.end(), ListedBefore);
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::ChangesSince(Seconds since, const SiteScope& site,
                                                 std::vector<ChangeRecord>& changes) {
    changes.clear();
    return EachChangeSince(since, site,
                           [&](ChangeRecord&& change) { changes.push_back(std::move(change)); });
}

StoreStatus PostgresInventoryStore::EachChangeSince(
    Seconds since, const SiteScope& site, const std::function<void(ChangeRecord&&)>& each) {
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Result result;
    status =
        connection_->Execute(sql::kSelectChangesSince, Params().Int(since).Text(site.value_or("")),
                             "reading the changes", &result);
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        HandRecordedChange(result.At(row), each);
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::ChangesAfter(std::int64_t after, const SiteScope& site,
                                                 std::vector<ChangeRecord>& changes,
                                                 std::int64_t& lastId) {
    changes.clear();
    lastId = after;
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Result result;
    status =
        connection_->Execute(sql::kSelectChangesAfter, Params().Int(after).Text(site.value_or("")),
                             "reading the changes", &result);
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        lastId = std::max(lastId, AppendRecordedChange(result.At(row), changes));
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::LastChangeId(std::int64_t& id) {
    id = 0;
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Result result;
    status =
        connection_->Execute(sql::kSelectLastChangeId, Params(), "reading the changes", &result);
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    if (result.Rows() > 0) {
        id = result.At(0).Int(0);
    }
    return StoreStatus::Ok();
}

namespace {

// Whether the server is a hot standby, as it reports itself; std::nullopt from one that does
// not say (before PostgreSQL 14).
std::optional<bool> InHotStandby(PGconn* conn) {
    const char* standby = PQparameterStatus(conn, "in_hot_standby");
    if (standby == nullptr) {
        return std::nullopt;
    }
    return std::string_view(standby) == "on";
}

}  // namespace

StoreStatus PostgresInventoryStore::AwaitChanges(std::chrono::milliseconds most, bool& told) {
    told = false;
    Connection& c = *connection_;
    if (c.conn == nullptr || PQstatus(c.conn) != CONNECTION_OK) {
        // Made again by the next read, which then listens anew.
        std::this_thread::sleep_for(most);
        return StoreStatus::Ok();
    }
    if (c.polling && InHotStandby(c.conn) == false) {
        c.polling = false;  // promoted: it notifies from now on
    }
    if (!c.listening && !c.polling && InHotStandby(c.conn) == true) {
        c.polling = true;
        c.nextPoll = std::chrono::steady_clock::now() + kStandbyPollInterval;
    }
    if (c.polling) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= c.nextPoll) {
            c.nextPoll = now + kStandbyPollInterval;
            told = true;  // "read now": nothing tells of changes here
            return StoreStatus::Ok();
        }
        std::this_thread::sleep_for(
            std::min(most, std::chrono::ceil<std::chrono::milliseconds>(c.nextPoll - now)));
        return StoreStatus::Ok();
    }
    if (!c.listening) {
        if (StoreStatus status =
                c.Plain(std::string("LISTEN ") + kChangesChannel, "listening for changes");
            !status.ok()) {
            if (status.fault != StoreFault::kReadOnly || !Connected()) {
                return status;
            }
            // A standby that does not say it is one refuses LISTEN as a read-only statement.
            c.polling = true;
            c.nextPoll = std::chrono::steady_clock::now() + kStandbyPollInterval;
            told = true;
            return StoreStatus::Ok();
        }
        c.listening = true;
        // What was committed before the LISTEN told no one here: the caller reads once more.
        told = true;
        return StoreStatus::Ok();
    }
    const Deadline deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        while (PGnotify* note = PQnotifies(c.conn)) {
            told = told || std::string_view(note->relname) == kChangesChannel;
            PQfreemem(note);
        }
        if (told || !WaitForSocket(c.conn, POLLIN, deadline)) {
            return StoreStatus::Ok();
        }
        if (PQconsumeInput(c.conn) == 0) {
            return c.Failure(nullptr, "waiting for changes");
        }
    }
}

StoreStatus PostgresInventoryStore::Scans(Seconds since, const SiteScope& site,
                                          std::vector<ScanSummary>& scans) {
    scans.clear();
    StoreStatus status = Begin("BEGIN");
    if (!status.ok()) {
        return status;
    }
    Result result;
    status =
        connection_->Execute(sql::kSelectScansSince, Params().Int(since).Text(site.value_or("")),
                             "reading the scans", &result);
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        scans.push_back(ScanSummaryColumns(result.At(row)));
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::QueryHistory(std::string_view hostsSql,
                                                 std::string_view sightingsSql,
                                                 std::string_view changesSql,
                                                 const std::string& key, const SiteScope& site,
                                                 HostHistory& history,
                                                 const std::optional<HistoryBounds>& bounds) {
    history = HostHistory{};
    // One snapshot: the three parts come from the same moment of the database.
    StoreStatus status = Begin("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (!status.ok()) {
        return status;
    }
    Result hosts;
    Result sightings;
    Result changes;
    const Params params = Params().Text(key).Text(site.value_or(""));
    const auto bounded = [&](std::size_t most) {
        return bounds ? Params(params).Int(static_cast<std::int64_t>(most)) : params;
    };
    status = connection_->Execute(hostsSql, params, "reading the hosts", &hosts);
    if (status.ok()) {
        status = connection_->Execute(sightingsSql, bounded(bounds ? bounds->sightings : 0),
                                      "reading the sightings", &sightings);
    }
    if (status.ok()) {
        status = connection_->Execute(changesSql, bounded(bounds ? bounds->changes : 0),
                                      "reading the changes", &changes);
    }
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    for (int row = 0; row < hosts.Rows(); ++row) {
        const Result::Row r = hosts.At(row);
        history.hosts.push_back({r.Text(0), HostColumns(r, 1)});
    }
    std::sort(history.hosts.begin(), history.hosts.end(), ListedBefore);
    for (int row = 0; row < sightings.Rows(); ++row) {
        history.sightings.push_back(SightingColumns(sightings.At(row)));
    }
    for (int row = 0; row < changes.Rows(); ++row) {
        if (auto record = ChangeColumns(changes.At(row))) {
            history.changes.push_back(std::move(*record));
        }
    }
    if (bounds) {
        std::reverse(history.changes.begin(), history.changes.end());  // read newest first
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::BoundedHistoryOfMac(const std::string& mac,
                                                        const SiteScope& site,
                                                        const HistoryBounds& bounds,
                                                        HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfMac, sql::kSelectFirstSightingsOfMac,
                        sql::kSelectNewestChangesOfMac, mac, site, history, bounds);
}

StoreStatus PostgresInventoryStore::BoundedHistoryOfAddress(const std::string& ip,
                                                            const SiteScope& site,
                                                            const HistoryBounds& bounds,
                                                            HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfAddress, sql::kSelectFirstSightingsOfAddress,
                        sql::kSelectNewestChangesOfAddress, ip, site, history, bounds);
}

StoreStatus PostgresInventoryStore::SummaryOfSite(const std::string& site, Seconds since,
                                                  Seconds until, Seconds freshSince,
                                                  SiteSummary& summary) {
    summary = SiteSummary{};
    // One snapshot: the counts and the charts come from the same moment.
    StoreStatus status = Begin("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (!status.ok()) {
        return status;
    }
    Result counts;
    Result any;
    Result sweeps;
    Result days;
    status = connection_->Execute(sql::kSelectSiteCounts, Params().Text(site).Int(freshSince),
                                  "counting the hosts", &counts);
    if (status.ok()) {
        status = connection_->Execute(sql::kSelectAnyScanSince, Params().Text(site).Int(since),
                                      "reading the scans", &any);
    }
    if (status.ok()) {
        status = connection_->Execute(sql::kSelectSweepSizes, Params().Text(site).Int(since),
                                      "reading the scans", &sweeps);
    }
    if (status.ok()) {
        status =
            connection_->Execute(sql::kSelectChangesPerDay,
                                 Params().Text(site).Int(since).Int(DayStart(since)).Int(until),
                                 "counting the changes", &days);
    }
    if (status = Finish(status); !status.ok()) {
        return status;
    }
    SiteCountColumns(counts.At(0), summary);
    summary.anyScan = any.At(0).Int(0) > 0;
    for (int row = 0; row < sweeps.Rows(); ++row) {
        const Result::Row r = sweeps.At(row);
        summary.sweeps.push_back({r.Int(0), r.Int(1)});
    }
    for (int row = 0; row < days.Rows(); ++row) {
        AddDayCount(days.At(row), summary);
    }
    SortDayCounts(summary);
    return StoreStatus::Ok();
}

StoreStatus PostgresInventoryStore::HistoryOfMac(const std::string& mac, const SiteScope& site,
                                                 HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfMac, sql::kSelectSightingsOfMac,
                        sql::kSelectChangesOfMac, mac, site, history);
}

StoreStatus PostgresInventoryStore::HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                                     HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfAddress, sql::kSelectSightingsOfAddress,
                        sql::kSelectChangesOfAddress, ip, site, history);
}

StoreStatus PostgresInventoryStore::RunPageStatement(
    const std::string& sql, const std::vector<SqlValue>& values,
    const std::function<void(const PageRow&)>& each) {
    // Rows a batch of the cursor brings: the page never holds a whole table's answer.
    constexpr int kFetchRows = 2000;
    static const std::string kFetch = "FETCH " + std::to_string(kFetchRows) + " FROM nodulex_page";
    constexpr std::string_view kDoing = "reading the inventory page's rows";
    Params params;
    for (const SqlValue& value : values) {
        if (value.isText) {
            params.Text(value.text);
        } else {
            params.Int(value.number);
        }
    }
    Connection& c = *connection_;
    StoreStatus status = c.Once("DECLARE nodulex_page NO SCROLL CURSOR FOR " + sql, params, kDoing);
    class Row : public PageRow {
      public:
        explicit Row(Result::Row row) : row_(row) {}
        std::string Text(int column) const override { return row_.Text(column); }
        std::int64_t Int(int column) const override { return row_.Int(column); }

      private:
        Result::Row row_;
    };
    while (status.ok()) {
        Result batch;
        if (status = c.Once(kFetch, Params{}, kDoing, &batch); !status.ok()) {
            break;
        }
        for (int row = 0; row < batch.Rows(); ++row) {
            each(Row(batch.At(row)));
        }
        if (batch.Rows() < kFetchRows) {
            status = c.Once("CLOSE nodulex_page", Params{}, kDoing);
            break;
        }
    }
    return status;
}

PostgresStoreOpener::PostgresStoreOpener(std::string conninfo) : conninfo_(std::move(conninfo)) {}

std::unique_ptr<InventoryStore> PostgresStoreOpener::Open(StoreStatus& status) {
    return PostgresInventoryStore::Open(conninfo_, PostgresInventoryStore::Access::kWrite, status,
                                        kWriterExchangeLimit);
}

// Leaves the database untouched: the answer is always nullopt, with the reason in `error`.
std::optional<std::string> PostgresStoreOpener::SetAsideDamaged(std::string& error) {
    error = "a PostgreSQL database is never set aside";
    return std::nullopt;
}

StoreOpener::Check PostgresStoreOpener::CheckStore(const InventoryStore&) const {
    // A broken connection is made again by the store itself at its next transaction.
    return Check::kCurrent;
}

std::string PostgresStoreOpener::Name() const {
    return DisplayName({StoreLocation::Kind::kPostgres, conninfo_});
}

}  // namespace nodulex::history
