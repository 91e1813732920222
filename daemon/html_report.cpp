// The HTML report: one page with the scan's hosts and their adapters' makers.
#include <string>
#include <string_view>

#include "common/limits.h"
#include "daemon/report_file.h"
#include "daemon/reports.h"

namespace nodulex {
namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kEmptyCell[] = "&nbsp";  // without a semicolon; browsers accept it
constexpr std::size_t kRowHtmlReserve = 192;

void AppendPageStart(std::string& out, const ReportHeader& header) {
    out += "<html>\r\n<head>\r\n<title>";
    out += kProgramTitle;
    out += ' ';
    out += FormatScanTime(header.scanStartTime);
    out += "</title>\r\n</head>\r\n<body>\r\n";
    out += "<h3 align=\"CENTER\">";
    out += EscapeHtml(header.networkLine);
    out += "</h3>\r\n";
    out += "<table border=\"1\" align=CENTER cellspacing=\"0\" cellpadding=\"5\">\r\n";
}

void AppendHeaderRow(std::string& out, bool haveRequester) {
    out += "<tr><td>IP address</td><td>MAC address</td><td>Host name</td>";
    if (haveRequester) {
        out += "<td>NetBIOS name</td>";
    }
    out += "<td>Manufacturer</td></tr>";
    out += kLineEnd;
}

// `html` is already escaped where it has to be.
void AppendCell(std::string& out, std::string_view html) {
    out += "<td>";
    out += html.empty() ? std::string_view(kEmptyCell) : html;
    out += "</td>";
}

void AppendManufacturerCell(std::string& out, std::string_view mac,
                            const ManufacturerList& manufacturers) {
    const int slot = FindManufacturer(manufacturers, mac);
    out += "<td>";
    out += slot == manufacturers.count ? std::string(kEmptyCell)
                                       : EscapeHtml(manufacturers.Name(slot));
    out += "</td></tr>";
    out += kLineEnd;
}

// The address and MAC texts are the daemon's own dotted and hex formatting; they need no escape.
void AppendHostRow(std::string& out, const HostRow& row, bool haveRequester,
                   const ManufacturerList& manufacturers) {
    out += "<tr><td>";
    out += FieldText(row.ip);
    out += "</td>";
    AppendCell(out, FieldText(row.mac));
    AppendCell(out, EscapeHtml(FieldText(row.hostName)));
    if (haveRequester) {
        AppendCell(out, EscapeHtml(FieldText(row.netbiosName)));
    }
    AppendManufacturerCell(out, FieldText(row.mac), manufacturers);
}

}  // namespace

std::string FormatHtmlReport(const HostTable& table, const ReportHeader& header,
                             const ManufacturerList& manufacturers) {
    std::string out;
    out.reserve(kRowHtmlReserve * static_cast<std::size_t>(table.rowCount() + 3));
    AppendPageStart(out, header);
    AppendHeaderRow(out, header.haveRequester);
    for (int i = 0; i < table.rowCount(); ++i) {
        AppendHostRow(out, table.Row(i), header.haveRequester, manufacturers);
    }
    out += "</table>\r\n</body>\r\n</html>\r\n";
    return out;
}

bool WriteHtmlReport(const std::string& fileName, const HostTable& table,
                     const ReportHeader& header, const ManufacturerList& manufacturers) {
    // Only ever a report path of the settings, which may publish through a link.
    return ReplaceFileContent(fileName, FormatHtmlReport(table, header, manufacturers),
                              LinkHandling::Follow);
}

}  // namespace nodulex
