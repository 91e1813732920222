/*
 * Reads a configuration of KEY = VALUE lines, in which the database is required and the title
 * optional. ReadInventoryConfig loads the file up to a size limit and hands the whole text to
 * ParseInventoryConfig, which takes it line by line and stops at the first problem. The outcome
 * then carries either the config or an error. Errors about a line give its number and the reason
 * but never repeat the value.
 */
#include "inventory/inventory_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/printable_text.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {

namespace {

constexpr char kDatabaseKey[] = "database";
constexpr char kTitleKey[] = "title";
constexpr char kComment = '#';

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool HasControlCharacter(std::string_view text) {
    // A value passes only if AppendPrintable gives it back byte for byte; whatever it alters
    // counts as a control character.
    std::string printable;
    AppendPrintable(printable, text);
    return printable != text;
}

// A key is quoted in a message only when it is a plain word: text before a "=" that is no key
// may be part of a connection string, password and all.
constexpr std::size_t kMaxQuotedKey = 20;
bool PlainWord(std::string_view text) {
    if (text.empty() || text.size() > kMaxQuotedKey) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Lets unique_ptr close the file on every return of ReadInventoryConfig; it is not called for a
// null pointer, so a failed fopen closes nothing.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ConfigOutcome ParseInventoryConfig(std::string_view text) {
    ConfigOutcome outcome;
    InventoryConfig config;
    bool haveDatabase = false;
    bool haveTitle = false;
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in a message is the one an editor
        // shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline has end == npos; npos + 1 would wrap to 0, remove nothing
        // and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);  // written on another system
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        line = Trimmed(line);
        // Only a "#" at the start of a line begins a comment: "title = Lab # 2" keeps "Lab # 2" as
        // its title.
        if (line.empty() || line.front() == kComment) {
            continue;
        }
        // Split at the first "=" only, so a value may hold more: "database = host=db1 dbname=x"
        // gives the value "host=db1 dbname=x".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            outcome.error = where + "not KEY = VALUE";
            return outcome;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        // Points at the flag of the key found, null for an unknown one. The same pointer serves
        // the check for a repeated key and, once the value has passed every test, marks it as
        // given.
        bool* have = key == kDatabaseKey ? &haveDatabase : key == kTitleKey ? &haveTitle : nullptr;
        if (have == nullptr) {
            outcome.error = where + "unknown key" +
                            (PlainWord(key) ? " " + QuotedForMessage(key) : std::string()) +
                            " (the keys are database and title)";
            return outcome;
        }
        if (*have) {
            outcome.error = where + std::string(key) + " is given twice";
            return outcome;
        }
        if (value.empty()) {
            outcome.error = where + std::string(key) + " has no value";
            return outcome;
        }
        if (HasControlCharacter(value)) {
            outcome.error =
                where + "the value of " + std::string(key) + " holds a control character";
            return outcome;
        }
        if (key == kTitleKey && value.size() > kMaxTitleLength) {
            outcome.error = where + "the title is longer than " + std::to_string(kMaxTitleLength) +
                            " characters";
            return outcome;
        }
        *have = true;
        (key == kDatabaseKey ? config.database : config.title) = std::string(value);
    }
    if (!haveDatabase) {
        outcome.error = "no database = line";
        return outcome;
    }
    outcome.config = std::move(config);
    return outcome;
}

ConfigOutcome ReadInventoryConfig(const std::string& path) {
    ConfigOutcome outcome;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, got);
        // Checked after each piece, so a huge or endless file is given up at most one buffer past
        // the limit.
        if (text.size() > kMaxConfigBytes) {
            outcome.error = "longer than " + std::to_string(kMaxConfigBytes) + " bytes";
            return outcome;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; without this test a file read
    // in part would be parsed as if whole.
    if (std::ferror(file.get())) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    return ParseInventoryConfig(text);
}

}  // namespace nodulex::inventory
