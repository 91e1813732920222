/*
 * Carries one request from the CGI variables to a finished response. HandleInventoryRequest checks
 * the method, reads the configuration, checks the query string and opens the database, in that
 * order, and the first failure ends the request with its own page. A request that passes goes to
 * one host's page, a site's overview, or the inventory itself as HTML or as an export. The answers
 * are all put together by Answer, which pairs the response with a line for the error log, and
 * database failures share DatabaseFailure so that the page and the log each get their own wording.
 */
#include "inventory/request_handling.h"

#include <utility>

#include "common/cgi_form.h"
#include "common/printable_text.h"
#include "inventory/host_page.h"
#include "inventory/host_selection.h"
#include "inventory/inventory_config.h"
#include "inventory/inventory_page.h"
#include "inventory/page_export.h"
#include "inventory/page_limits.h"
#include "inventory/page_query.h"
#include "inventory/page_response.h"
#include "inventory/page_store.h"
#include "inventory/site_overview.h"

namespace nodulex::inventory {

namespace {

constexpr char kGet[] = "GET";
constexpr char kHead[] = "HEAD";
// Starts the operator's line, so that it can be told apart from what other programs write to the
// same log.
constexpr char kProgram[] = "NX_Inventory.cgi: ";

// What the page says about a database it cannot read. The store's own message stays in the
// error log: the page shows nothing that the database's server or library wrote.
std::string DatabaseTrouble(const std::string& name, history::StoreFault fault) {
    std::string what;
    switch (fault) {
        case history::StoreFault::kBusy:
            what = "is busy";
            break;
        case history::StoreFault::kUnreachable:
            what = "cannot be reached";
            break;
        case history::StoreFault::kCannotOpen:
            what = "cannot be opened";
            break;
        case history::StoreFault::kReadOnly:
            // SQLite reads a database in write-ahead mode through the files its writer keeps
            // beside it; with the writer stopped they are gone, and a reader may not make them.
            what = "cannot be read now (is the daemon that writes it running?)";
            break;
        case history::StoreFault::kDamaged:
            what = "is damaged, or is no database";
            break;
        case history::StoreFault::kNewerSchema:
            what = "was written by a newer Nodulex";
            break;
        case history::StoreFault::kForeign:
            what = "holds something other than a Nodulex inventory";
            break;
        // Faults without a case of their own end here, with a sentence that claims no cause;
        // DatabaseStatus then answers them with 500.
        default:
            what = "cannot be read";
            break;
    }
    return "The inventory database " + what + ". Database: " + name +
           ". The web server's error log has the details.";
}

// A database that may come back by itself (a server that is down, a lock that is held, a file
// not made yet, a daemon to start) is unavailable for now; anything else is an error until
// someone mends it.
int DatabaseStatus(history::StoreFault fault) {
    switch (fault) {
        case history::StoreFault::kBusy:
        case history::StoreFault::kUnreachable:
        case history::StoreFault::kCannotOpen:
        case history::StoreFault::kReadOnly:
            return kStatusUnavailable;
        default:
            return kStatusServerError;
    }
}

HandledRequest Answer(const PageResponse& response, bool headOnly,
                      const std::string& operatorMessage = {}) {
    // One line whatever the database's library said.
    std::string line;
    // The message may hold text from the database library or the configuration, and a line break
    // in it would split the log entry.
    AppendPrintable(line, operatorMessage);
    return {ResponseText(response, headOnly), line};
}

// The page names the database as its footer does, without the folder or server it is on; the
// web server's error log, which only its operator reads, has where it is.
HandledRequest DatabaseFailure(const InventoryConfig& config, const OpenedStore& opened,
                               const history::StoreStatus& status, bool headOnly) {
    // The fault picks both the status and the sentence, so kBusy gives 503 with "is busy" and
    // kDamaged gives 500 with "is damaged, or is no database". The store's message goes into the
    // last argument only, which is the log line.
    return Answer({DatabaseStatus(status.fault),
                   ErrorPage(config.title, DatabaseTrouble(opened.pageName, status.fault))},
                  headOnly,
                  kProgram + std::string("database ") + opened.displayName + ": " + status.message);
}

// Serves a configuration that cannot be read and one whose database text does not parse. In the
// first case there is no configured title, hence kDefaultTitle. The page gives the file's name
// from kConfigFile, while the log line gets the full configPath.
HandledRequest ConfigFailure(const std::string& configPath, const std::string& error,
                             bool headOnly) {
    return Answer({kStatusServerError,
                   ErrorPage(kDefaultTitle, "The inventory page is not set up: " +
                                                std::string(kConfigFile) + ": " + error + ".")},
                  headOnly, kProgram + configPath + ": " + error);
}

// Needs an opened store and a request without error, both of which HandleInventoryRequest has
// checked.
HandledRequest HostAnswer(const InventoryConfig& config, const OpenedStore& opened,
                          const HostRequest& request, history::Seconds now, bool headOnly) {
    HostPageContent content{config.title, opened.pageName, now, request, {}};
    const history::StoreStatus status =
        history::QueryHistory(*opened.store, request.key, request.site,
                              {kMaxHostsShown, kMaxChangesShown}, content.history);
    // This test must come before the one for empty lists: a failed query may leave them empty too,
    // and would then be reported as an unknown host.
    if (!status.ok()) {
        return DatabaseFailure(config, opened, status, headOnly);
    }
    // One list with an entry is enough for a page, so a host that is no longer among the hosts but
    // has a change on record is still shown.
    if (content.history.hosts.empty() && content.history.sightings.empty() &&
        content.history.changes.empty()) {
        return Answer({kStatusNotFound, ErrorPage(config.title, "The inventory knows nothing of " +
                                                                    request.key.value + ".")},
                      headOnly);
    }
    return Answer({kStatusOk, HostPage(content)}, headOnly);
}

HandledRequest OverviewAnswer(const InventoryConfig& config, const OpenedStore& opened,
                              const OverviewRequest& request, history::Seconds now, bool headOnly) {
    OverviewContent content;
    content.title = config.title;
    content.database = opened.pageName;
    content.now = now;
    content.site = request.site;
    // The summary starts kOverviewLongDays before now and counts a host as new within the last
    // day. SiteOverview computes the same start for its charts, and the day numbers in the summary
    // count from that day, so the two must change together.
    const history::StoreStatus status =
        opened.store->SummaryOfSite(request.site, now - kOverviewLongDays * history::kSecondsPerDay,
                                    now, now - history::kSecondsPerDay, content.summary);
    if (!status.ok()) {
        return DatabaseFailure(config, opened, status, headOnly);
    }
    // Both conditions are needed: a site that was scanned without any host being found exists, and
    // gets its overview with zero counts.
    if (content.summary.hosts == 0 && !content.summary.anyScan) {
        return Answer({kStatusNotFound,
                       ErrorPage(config.title, "The inventory has no site " + request.site + ".")},
                      headOnly);
    }
    return Answer({kStatusOk, SiteOverview(content)}, headOnly);
}

}  // namespace

InventoryRequest ReadInventoryRequest() {
    // The method stays optional because its absence has a meaning, GET, whereas a missing query
    // string is the same as an empty one.
    return {CgiVariable("REQUEST_METHOD"), CgiVariable("QUERY_STRING").value_or("")};
}

// The cheap checks stand before the costly ones: a wrong method is refused before the
// configuration is read, and a faulty query string before the database is opened.
HandledRequest HandleInventoryRequest(const InventoryRequest& request,
                                      const std::string& configPath, history::Seconds now) {
    // The comparison is exact, as HTTP methods are case-sensitive, so "get" is answered with 405.
    const std::string method = request.method.value_or(kGet);
    const bool headOnly = method == kHead;
    if (method != kGet && !headOnly) {
        return Answer({kStatusMethodNotAllowed,
                       ErrorPage(kDefaultTitle, "The inventory page answers GET and HEAD only.")},
                      false);
    }
    // From here on the errors can carry the configured title; before this only kDefaultTitle is at
    // hand.
    const ConfigOutcome read = ReadInventoryConfig(configPath);
    if (!read.config) {
        return ConfigFailure(configPath, read.error, headOnly);
    }
    const InventoryConfig& config = *read.config;
    QueryOutcome outcome = ParsePageQuery(request.queryString, now);
    // The length is judged before the host and overview readers go through the same query string.
    if (outcome.tooLong) {
        return Answer(
            {kStatusUriTooLong, ErrorPage(config.title, "The address of this page is too long.")},
            headOnly);
    }
    // A reference into outcome, which therefore has to live to the end of the function. Moving
    // outcome.notes out further down leaves the query intact.
    const PageQuery& query = outcome.query;
    const std::optional<HostRequest> hostRequest = ReadHostRequest(request.queryString);
    if (hostRequest && !hostRequest->error.empty()) {
        return Answer({kStatusBadRequest, ErrorPage(config.title, hostRequest->error)}, headOnly);
    }
    // The overview is checked even when a host was asked for, so a faulty overview= gives 400
    // beside a sound host request. When both are sound the host wins, as it is tested first below.
    const std::optional<OverviewRequest> overview = ReadOverviewRequest(request.queryString);
    if (overview && !overview->error.empty()) {
        return Answer({kStatusBadRequest, ErrorPage(config.title, overview->error)}, headOnly);
    }

    const OpenedStore opened = OpenPageStore(config.database);
    // A location that does not parse leaves the store null as well. Testing the store first would
    // report it as a database failure, with a status that nothing has set and an empty name.
    if (!opened.locationError.empty()) {
        return ConfigFailure(configPath, "database: " + opened.locationError, headOnly);
    }
    if (!opened.store) {
        return DatabaseFailure(config, opened, opened.status, headOnly);
    }
    if (hostRequest) {
        return HostAnswer(config, opened, *hostRequest, now, headOnly);
    }
    if (overview) {
        return OverviewAnswer(config, opened, *overview, now, headOnly);
    }
    PageContent content;
    content.title = config.title;
    content.database = opened.pageName;
    content.now = now;
    content.notes = std::move(outcome.notes);
    // The database filters, sorts, counts and cuts: a page reads the rows it shows.
    history::SelectedHosts hosts;
    history::StoreStatus status = opened.store->SelectHosts(
        {HostFilterOf(query), query.sort, query.order, kMaxHostsShown}, hosts);
    history::SelectedChanges changes;
    // The second query runs only after the first succeeded, so status holds the first failure and
    // one test below covers both.
    if (status.ok()) {
        status =
            opened.store->SelectChanges({query.sinceTime, ChangeFilterOf(query), query.changeSort,
                                         query.changeOrder, kMaxChangesShown},
                                        changes);
    }
    if (!status.ok()) {
        return DatabaseFailure(config, opened, status, headOnly);
    }
    content.sites = std::move(hosts.sites);
    // The totals travel beside the rows because the rows stop at kMaxHostsShown and their number
    // alone would not tell how many there are.
    content.allHosts = hosts.all;
    content.hosts = std::move(hosts.hosts);
    content.hostsSelected = hosts.selected;
    content.changes = std::move(changes.changes);
    content.changesSelected = changes.selected;
    // The export is made from the content already read, so the row limits of the page hold for the
    // file too.
    if (query.format != PageFormat::kHtml) {
        ExportFile file = ExportRows(query, content);
        return Answer({kStatusOk, std::move(file.body), file.contentType, file.fileName}, headOnly);
    }
    return Answer({kStatusOk, InventoryPage(query, content)}, headOnly);
}

}  // namespace nodulex::inventory
