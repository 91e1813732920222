// see: the newest result, as the daemon serves it or as JSON or CSV with the adapters' makers.
#include <sys/stat.h>

#include <filesystem>

#include "common/manufacturer_list.h"
#include "common/printable_text.h"
#include "common/result_model.h"
#include "common/wire.h"
#include "ctl/commands.h"

namespace nodulex::ctl {

namespace {

// Where the package installs the manufacturer list.
constexpr char kPackageManufacturerList[] = "/usr/share/nodulex/oui.lst";

// stat follows symbolic links, so a link to a regular file passes, while a missing path, a
// directory or a device does not.
bool Readable(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// This program's folder, where a build tree keeps the list it made; "" when unknown.
std::filesystem::path ProgramFolder() {
    // With an error_code, read_symlink reports a failure here instead of throwing, and the caller
    // gets an empty path.
    std::error_code failed;
    // On Linux this link leads to the running executable, so the folder depends neither on the
    // working directory nor on how the program was called.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : program.parent_path();
}

// When --oui names none: oui.lst in the working directory, as the other programs read it, then
// the one beside this program (a build tree), then the one installed with it (the same install
// prefix, wherever that is), then the package's.
std::optional<std::string> FindManufacturerList() {
    // When the folder is unknown, the two candidates built from it are left empty and skipped.
    // Joined to an empty folder, the bare file name would only look in the working directory a
    // second time.
    const std::filesystem::path folder = ProgramFolder();
    for (const std::string& candidate :
         {std::string(kManufacturerFile),
          folder.empty() ? std::string() : (folder / kManufacturerFile).string(),
          folder.empty() ? std::string()
                         : (folder / NODULEX_OUI_LIST_FROM_BINDIR).lexically_normal().string(),
          std::string(kPackageManufacturerList)}) {
        // The first candidate that passes wins, so the order of the list above is the order of
        // preference.
        if (!candidate.empty() && Readable(candidate)) {
            return candidate;
        }
    }
    // Finding none is no error: RunSee then loads no list and goes on.
    return std::nullopt;
}

// The options and the --oui file are checked first, then the server and the password are settled,
// and only then is the one request made, so a usage mistake costs no exchange. Text output comes
// straight from the reply; the other formats parse it and write it anew.
int RunSee(Context& context, std::span<const std::string> arguments) {
    QueryFormat format = QueryFormat::kText;
    std::optional<std::string> ouiList;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string value;
        OptionMatch match = MatchOption(arguments, at, "--format", value);
        // An option without its value comes in here too, which is why `match` is handed on to
        // FormatOption along with `value`.
        if (match != OptionMatch::No) {
            int status = kExitDone;
            const std::optional<QueryFormat> chosen =
                FormatOption(kSeeCommand, match, value, status);
            if (!chosen) {
                return status;
            }
            // A repeated option replaces the earlier choice: `--format json --format csv` ends as
            // CSV.
            format = *chosen;
        } else if ((match = MatchOption(arguments, at, "--oui", value)) != OptionMatch::No) {
            if (match == OptionMatch::MissingValue) {
                return UsageError(kSeeCommand, "--oui needs a file");
            }
            ouiList = value;
        } else {
            return UsageError(
                kSeeCommand,
                (IsOption(arguments[at]) ? "unknown option " : "unexpected ") + arguments[at]);
        }
    }
    // A list the operator named must be there, even for text output, which does not use it. A
    // default list that is missing is let pass, since the search runs later and may come back
    // empty.
    if (ouiList && !Readable(*ouiList)) {
        return context.Fail(kExitUsage, "cannot read the manufacturer list " + *ouiList);
    }
    const std::optional<Server> server = context.ViewServer();
    if (!server) {
        return kExitNoConnection;
    }
    const std::optional<std::string> password = context.Password(kCommandSee);
    if (!password) {
        return kExitUsage;
    }
    const Exchange exchange = Fetch(*server, kCommandSee, *password);
    // The hint names two causes because a refused password and a daemon without a result cannot be
    // told apart from here.
    if (exchange.outcome != Outcome::Done) {
        return context.FailExchange(
            exchange, *server, "wrong See password, or no scan has ended since the daemon started");
    }
    // As served, byte for byte but for control characters within lines, which the daemon never
    // writes and which would steer the terminal.
    std::string output = PrintableLines(exchange.data);
    if (format != QueryFormat::kText) {
        ManufacturerList makers;
        // The search runs only when --oui gave no file, and only for the formats that show
        // vendors.
        if (!ouiList) {
            ouiList = FindManufacturerList();
        }
        // Without a list `makers` stays as constructed, and the result is still parsed and
        // written.
        if (ouiList) {
            LoadManufacturerList(makers, *ouiList);
        }
        std::string problem;
        // The parser gets the reply as received, not the cleaned copy in `output`, which is
        // replaced below.
        const std::optional<ScanResult> result = ReadScanResult(exchange.data, makers, &problem);
        if (!result) {
            // Nothing has gone to standard output yet, so a reply that cannot be parsed leaves no
            // partial result there.
            return context.Fail(kExitMalformed, "the daemon at " + Describe(*server) +
                                                    " served no result: " + problem);
        }
        // kText cannot get here, as the test above rules it out; it shares the CSV branch only so
        // that the switch names it.
        switch (format) {
            case QueryFormat::kJson:
                output = WriteResultJson(*result);
                break;
            case QueryFormat::kNdjson:
                output = WriteResultJson(*result, JsonLayout::kOneLine);
                break;
            case QueryFormat::kCsv:
            case QueryFormat::kText:
                output = WriteResultCsv(*result);
                break;
        }
    }
    // The whole text is built before this single write, so the earlier failures all return with
    // standard output untouched.
    if (!WriteOutput(output)) {
        return context.Fail(kExitUsage, "cannot write the result to standard output");
    }
    return kExitDone;
}

}  // namespace

const Command kSeeCommand = {
    "see", "[--format text|json|ndjson|csv] [--oui FILE]",
    "the newest result: text as served, JSON or CSV",
    "Fetches the result of the daemon's newest completed scan with \"See\" over the view port.\n"
    "\n"
    "  --format text  the text report byte for byte as the daemon serves it (the default;\n"
    "                 a control character within a line would show as ?)\n"
    "  --format json  one object: title, scanned_at, time_zone, networks, ping_ranges,\n"
    "                 domain, computer, and hosts, each with section (own, arp, ping), ip,\n"
    "                 mac, vendor, netbios_name, host_name; what is absent is null\n"
    "  --format ndjson the same object on one line\n"
    "  --format csv   RFC 4180, header section,ip,mac,vendor,netbios_name,host_name\n"
    "  --oui FILE     the manufacturer list for the vendor column (default: oui.lst in the\n"
    "                 working directory, then the one beside nodulexctl (a build tree's),\n"
    "                 then the one installed with it, then /usr/share/nodulex/oui.lst;\n"
    "                 none found: empty vendors)\n"
    "\n"
    "scanned_at is the daemon's local time (ISO 8601) with the offset that nodulexctl's own zone\n"
    "(TZ, else the system's) gives it, time_zone that zone's name: the daemon does not send its\n"
    "zone, so for a daemon in another zone run nodulexctl with TZ set to that zone. MACs are\n"
    "written 00:1b:21:4d:00:02.\n"
    "\n"
    "Needs the See password.\n",
    &RunSee};

}  // namespace nodulex::ctl
