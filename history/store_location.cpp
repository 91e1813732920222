/*
 * Decides whether a database location is a file or a PostgreSQL server, and makes the display
 * name, log path and store that go with it. ParseStoreLocation picks the kind and turns down a
 * server location that libpq cannot parse or that holds a password; the functions taking a
 * StoreLocation branch on that kind and do not repeat the password check. Server locations are
 * read through libpq's own parser, so URLs and keyword strings end up in the same map of options.
 * The one state kept between calls is the set of libpq's keywords, built on first use.
 */
#include "history/store_location.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

#include "history/history_log.h"
#include "history/postgres_inventory_store.h"
#include "history/sqlite_inventory_store.h"

namespace nodulex::history {

namespace {

constexpr std::array<std::string_view, 2> kUrlPrefixes = {"postgresql://", "postgres://"};
// The options of a connection string that hold a secret: the server's password and the
// passphrase of the client's TLS key.
constexpr std::array<std::string_view, 2> kSecretOptions = {"password", "sslpassword"};
// A fixed text that quotes nothing of the location, so it can stand in for libpq's reason.
constexpr char kPasswordRefused[] =
    "a password does not belong in the database's location (a command line, a configuration "
    "file), where others can read it: put it in ~/.pgpass or the file PGPASSFILE names (mode "
    "0600), or in a service file "
    "(PGSERVICEFILE), and leave it out here";

// The prefix must stand at the very start and in lower case.
bool IsUrl(std::string_view text) {
    return std::any_of(kUrlPrefixes.begin(), kUrlPrefixes.end(),
                       [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The result is a view into the caller's text and lives no longer than that. The casts are needed
// because isspace is undefined for negative char values.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

// The options libpq knows, as it lists them for an empty connection string.
const std::set<std::string, std::less<>>& ConnectionKeywords() {
    // Built once, at the first call. std::less<> lets a string_view be looked up without making a
    // string of it.
    static const std::set<std::string, std::less<>> keywords = [] {
        std::set<std::string, std::less<>> names;
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse("", &error);
        PQfreemem(error);
        // The list ends at an entry with a null keyword; `options` itself is null when libpq runs
        // out of memory.
        for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
            names.insert(o->keyword);
        }
        PQconninfoFree(options);
        return names;
    }();
    return keywords;
}

// Whether the text is meant as a connection string: its first "=" follows a keyword.
bool LooksLikeConnectionString(std::string_view text) {
    // A lone "host" without "=" is a file name, even though it is a keyword. Blanks around the
    // keyword do not count: "host = db1" is looked up as "host".
    const std::size_t equals = text.find('=');
    return equals != std::string_view::npos &&
           ConnectionKeywords().contains(Trimmed(text.substr(0, equals)));
}

// The options given in a connection string or URL (those with a value), or std::nullopt with
// libpq's reason.
std::optional<std::map<std::string, std::string>> ParsedOptions(const std::string& text,
                                                                std::string& error) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &message);
    // On failure libpq may hand over a message that the caller must free, so it is copied first.
    // It ends in a line break, which is cut off so that the reason fits into a longer line.
    if (options == nullptr) {
        error = message != nullptr ? message : "out of memory";
        PQfreemem(message);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        return std::nullopt;
    }
    std::map<std::string, std::string> given;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        // PQconninfoParse fills in no defaults and reads no environment variables, so a value here
        // was written in the text itself.
        if (o->val != nullptr) {
            given[o->keyword] = o->val;
        }
    }
    PQconninfoFree(options);
    return given;
}

// Whether a text that libpq cannot parse may still hold a password: libpq's reason could quote
// it, so it is not told then. A URL's user part "user:secret@", or any mention of a password.
bool MayHoldPassword(std::string_view text) {
    // The lower-case copy serves this one search, which finds "sslpassword" too.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("password") != std::string::npos) {
        return true;
    }
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) {
        return false;
    }
    std::string_view authority = text.substr(scheme + 3);
    // Cut at the path or query first, so that an "@" further on is not taken for the end of the
    // user part.
    authority = authority.substr(0, authority.find_first_of("/?"));
    // The last "@" ends the user part, so one inside the password stays in it.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return false;
    }
    const std::size_t colon = authority.substr(0, at).find(':');
    // Something must stand between the colon and the "@": in "bob:x@h1" the colon is at 3 and the
    // "@" at 5, and 4 < 5 holds; in "bob:@h1" the "@" is at 4, and 4 < 4 does not.
    return colon != std::string_view::npos && colon + 1 < at;
}

bool HoldsSecret(const std::map<std::string, std::string>& options) {
    for (const std::string_view name : kSecretOptions) {
        const auto found = options.find(std::string(name));
        // An option given with an empty value holds no secret and passes.
        if (found != options.end() && !found->second.empty()) {
            return true;
        }
    }
    return false;
}

// Where the options are meant for a PostgreSQL location; "" when they are fine. libpq takes a
// database name that is itself a connection string or URL as one, so that is looked into too.
std::string ProblemOf(const std::string& text, bool nested) {
    std::string reason;
    const auto options = ParsedOptions(text, reason);
    if (!options) {
        // Asked before libpq's reason is used, since that reason may quote the text.
        if (MayHoldPassword(text)) {
            return kPasswordRefused;
        }
        return (IsUrl(text) ? "not a PostgreSQL URL: " : "not a PostgreSQL connection string: ") +
               reason;
    }
    if (HoldsSecret(*options)) {
        return kPasswordRefused;
    }
    const auto dbname = options->find("dbname");
    if (!nested && dbname != options->end() &&
        (IsUrl(dbname->second) || dbname->second.find('=') != std::string::npos)) {
        return ProblemOf(dbname->second, true);
    }
    return {};
}

// An absent option and one given empty both come back as "", so DisplayName leaves out either.
std::string Value(const std::map<std::string, std::string>& options, const char* name) {
    const auto found = options.find(name);
    return found != options.end() ? found->second : std::string();
}

// "db1:5432", "[2001:db8::1]:5432", "/run/nodulex port 5433", "h1,h2 port 5432,5433".
std::string ServerText(std::string host, const std::string& port) {
    if (port.empty()) {
        return host;
    }
    // A leading "/" or "@" marks a Unix socket and a comma a list of hosts; "host:port" would
    // misread for these, so the port is spelled out.
    const bool plainName = !host.empty() && host.front() != '/' && host.front() != '@' &&
                           host.find(',') == std::string::npos;
    if (!plainName || port.find(',') != std::string::npos) {
        return host + " port " + port;
    }
    // An IPv6 address has colons of its own; the brackets set the port apart from them.
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return host + ":" + port;
}

}  // namespace

std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error) {
    // Trimming serves this test alone: the target keeps the text as given, blanks included.
    if (Trimmed(text).empty()) {
        error = "names no database";
        return std::nullopt;
    }
    if (!IsUrl(text) && !LooksLikeConnectionString(text)) {
        return StoreLocation{StoreLocation::Kind::kSqliteFile, std::string(text)};
    }
    StoreLocation location{StoreLocation::Kind::kPostgres, std::string(text)};
    if (std::string problem = ProblemOf(location.target, false); !problem.empty()) {
        error = std::move(problem);
        return std::nullopt;
    }
    return location;
}

std::string DisplayName(const StoreLocation& location) {
    if (location.kind == StoreLocation::Kind::kSqliteFile) {
        return location.target;
    }
    std::string reason;
    const auto options = ParsedOptions(location.target, reason);
    // A StoreLocation can be filled in without ParseStoreLocation, so a failed parse is possible
    // here. The reason is dropped because it could quote the string.
    if (!options) {
        return "PostgreSQL database (a connection string that does not parse)";
    }
    // The name grows by the options that were given: "service=inventory port=5433" becomes
    // "PostgreSQL database of service inventory on port 5433".
    std::string name = "PostgreSQL database";
    if (const std::string dbname = Value(*options, "dbname"); !dbname.empty()) {
        // A database name that is a connection string of its own stays out: it may say more.
        name += IsUrl(dbname) || dbname.find('=') != std::string::npos ? " (given as a connection)"
                                                                       : " " + dbname;
    }
    if (const std::string service = Value(*options, "service"); !service.empty()) {
        name += " of service " + service;
    }
    std::string host = Value(*options, "host");
    // When both are given, `host` is shown and `hostaddr` is not.
    if (host.empty()) {
        host = Value(*options, "hostaddr");
    }
    const std::string port = Value(*options, "port");
    if (!host.empty() || !port.empty()) {
        name += " on " + (host.empty() ? "port " + port : ServerText(host, port));
    }
    if (const std::string user = Value(*options, "user"); !user.empty()) {
        name += " as " + user;
    }
    return name;
}

std::string ServerDisplayName(const std::string& host, const std::string& port) {
    return ServerText(host, port);
}

std::string HistoryLogFor(const StoreLocation& location) {
    return location.kind == StoreLocation::Kind::kSqliteFile ? HistoryLogBeside(location.target)
                                                             : std::string(kHistoryLogName);
}

std::unique_ptr<InventoryStore> OpenForQueries(const StoreLocation& location, StoreStatus& status,
                                               ExchangeLimit limit) {
    if (location.kind == StoreLocation::Kind::kSqliteFile) {
        return SqliteInventoryStore::Open(location.target, SqliteInventoryStore::Access::kReadOnly,
                                          status);
    }
    return PostgresInventoryStore::Open(location.target, PostgresInventoryStore::Access::kReadOnly,
                                        status, limit);
}

// The pause goes to the SQLite opener alone; for a server it is ignored.
std::unique_ptr<StoreOpener> MakeStoreOpener(const StoreLocation& location,
                                             std::chrono::milliseconds pauseBeforeCommit) {
    if (location.kind == StoreLocation::Kind::kSqliteFile) {
        return std::make_unique<SqliteStoreOpener>(location.target, pauseBeforeCommit);
    }
    return std::make_unique<PostgresStoreOpener>(location.target);
}

}  // namespace nodulex::history
