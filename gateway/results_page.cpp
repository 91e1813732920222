#include "gateway/results_page.h"

#include <memory>

#include "common/html_escape.h"
#include "common/limits.h"
#include "common/result_file.h"
#include "gateway/page.h"
#include "gateway/temporary_file.h"

namespace nodulex {
namespace {

constexpr char kReceiveError[] = "Error receive.";
constexpr char kEmptyCell[] = "<td>&nbsp</td>";  // without a semicolon; browsers accept it

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The received file goes when the page is built, whichever way that ends.
struct TemporaryFileRemover {
    const std::string& name;
    ~TemporaryFileRemover() { RemoveTemporaryFile(name); }
};

void AppendCell(std::string& page, std::string_view text) {
    page += "<td>";
    page += EscapeHtml(text);
    page += "</td>";
}

// A field that starts with a space is the writer's padding of an empty value. A field beyond
// the end of its line stays an empty cell.
void AppendPaddedCell(std::string& page, std::string_view field) {
    if (!field.empty() && field.front() == ' ') {
        page += kEmptyCell;
    } else {
        AppendCell(page, field);
    }
}

void AppendRow(std::string& page, const ResultRow& row, bool netbiosColumn,
               const ManufacturerList& manufacturers) {
    page += "<tr>";
    AppendCell(page, row.ip);
    AppendPaddedCell(page, row.mac);
    AppendPaddedCell(page, row.hostName);
    if (netbiosColumn) {
        AppendPaddedCell(page, row.netbiosName);
    }
    const int slot = FindManufacturer(manufacturers, row.mac);
    if (slot == manufacturers.count) {
        page += kEmptyCell;
    } else {
        AppendCell(page, manufacturers.Name(slot));
    }
    page += "</tr>\n";
}

}  // namespace

std::string TemporaryFileName(long processId) {
    return "Nodulex-" + std::to_string(processId) + ".Tmp";
}

bool AppendResultTable(std::string& page, std::FILE* resultFile,
                       const ManufacturerList& manufacturers) {
    ResultLineReader reader(resultFile);
    // A file shorter than its three header lines shows what it has, and no rows.
    std::string title;
    std::string networkLine;
    std::string line;
    reader.ReadLine(title);
    reader.ReadLine(networkLine);
    reader.ReadLine(line);  // the column header

    page += "<h2 align=\"center\">" + EscapeHtml(title) + "</h2>\n";
    page += "<h3 align=\"center\">" + EscapeHtml(networkLine) + "</h3>\n";
    const bool netbiosColumn = HasNetbiosColumn(networkLine);
    page += "<table border=\"1\" align=center cellspacing=\"0\" cellpadding=\"5\">\n";
    page += "<tr><td>IP address</td><td>MAC address</td><td>Host name</td>";
    if (netbiosColumn) {
        page += "<td>NetBIOS name</td>";
    }
    page += "<td>Manufacturer</td></tr>\n";
    for (int rows = 0; reader.ReadLine(line); ++rows) {
        if (rows == kMaxHostRows) {
            return false;  // more than any host table holds: not a result of a daemon
        }
        AppendRow(page, ParseResultRow(line), netbiosColumn, manufacturers);
    }
    page += "</table>\n";
    return true;
}

bool AppendResults(std::string& page, const sockaddr_in& server, std::string_view viewPassword,
                   DaemonLink& link, const GatewayFiles& files) {
    ManufacturerList manufacturers;
    LoadManufacturerList(manufacturers, files.manufacturers);

    switch (link.FetchResultFile(server, viewPassword, files.temporary)) {
        case FetchOutcome::ConnectFailed:
            AppendErrorEnd(page, kConnectError);
            return false;
        case FetchOutcome::ReceiveFailed:
            AppendErrorEnd(page, kReceiveError);
            return false;
        case FetchOutcome::Received:
            break;
    }
    const TemporaryFileRemover remover{files.temporary};
    FilePtr file(std::fopen(files.temporary.c_str(), "r"));
    std::string table;
    if (!file || !AppendResultTable(table, file.get(), manufacturers)) {
        AppendErrorEnd(page, kReceiveError);
        return false;
    }
    page += table;
    return true;
}

}  // namespace nodulex
