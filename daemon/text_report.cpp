// The text report: the logs, the file that "See" sends and the TEXTpath file. The clients read
// it back by fixed columns, so its layout does not change.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "common/limits.h"
#include "daemon/report_file.h"
#include "daemon/reports.h"

namespace nodulex {
namespace {

constexpr char kTimeFormat[] = "%d/%m/%Y %T";
constexpr char kLineEnd[] = "\r\n";  // the clients drop either line end
constexpr char kColumnHeader[] = "IP address       MAC address   NetBIOS name     Host name";
constexpr std::size_t kIpWidth = kIpTextSize - 1;
constexpr std::size_t kMacWidth = kMacTextSize - 1;
constexpr std::size_t kNetbiosWidth = kNetbiosNameSize - 1;
constexpr std::size_t kRowLineReserve = 128;  // a full row line is 111 characters

// NetBIOS names and DNS names come from other machines: a line end or an escape sequence in one
// must not break a line of the report or forge a row that the clients would read
// (AppendPrintable).
void AppendColumn(std::string& out, std::string_view text, std::size_t width) {
    AppendPrintable(out, text);
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
    out += ' ';
}

void AppendRowLine(std::string& out, const HostRow& row) {
    AppendColumn(out, FieldText(row.ip), kIpWidth);
    AppendColumn(out, FieldText(row.mac), kMacWidth);
    AppendColumn(out, FieldText(row.netbiosName), kNetbiosWidth);
    AppendPrintable(out, FieldText(row.hostName));
    out += kLineEnd;
}

void AppendHeaderLines(std::string& out, const ReportHeader& header) {
    out += kProgramTitle;
    out += ' ';
    out += FormatScanTime(header.scanStartTime);
    out += kLineEnd;
    AppendPrintable(out, std::string_view(header.networkLine).substr(0, kNetworkLineSize - 1));
    out += kLineEnd;
    out += kColumnHeader;
    out += kLineEnd;
}

}  // namespace

std::string FormatScanTime(const std::tm& time) {
    char text[kTimeTextSize];
    const std::size_t length = std::strftime(text, sizeof text, kTimeFormat, &time);
    return std::string(text, length);
}

std::string FormatTextReport(const HostTable& table, const ReportHeader& header) {
    std::string out;
    out.reserve(kRowLineReserve * static_cast<std::size_t>(table.rowCount() + 3));
    AppendHeaderLines(out, header);
    for (int i = 0; i < table.rowCount(); ++i) {
        AppendRowLine(out, table.Row(i));
    }
    return out;
}

bool WriteTextReport(const std::string& fileName, ReportMode mode, const HostTable& table,
                     const ReportHeader& header) {
    const std::string report = FormatTextReport(table, header);
    if (mode == ReportMode::Append) {
        return AppendFileContent(fileName, report);
    }
    return ReplaceFileContent(
        fileName, report,
        mode == ReportMode::ReplaceOwn ? LinkHandling::NoFollow : LinkHandling::Follow);
}

}  // namespace nodulex
