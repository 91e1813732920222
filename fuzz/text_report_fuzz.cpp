// The text report writer, with a host table filled from a report as the clients read it back
// (the input is such a report, real or mutated). Every line the writer makes ends in CR LF and
// holds no other CR or LF; and the report, read back and written again, comes out the same.
// The HTML report of the same table runs under the sanitizers too.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/manufacturer_list.h"
#include "common/result_file.h"
#include "daemon/host_table.h"
#include "daemon/reports.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kListName[] = "oui.lst";
// A few real entries, one per vendor of the test LAN's hosts.
constexpr std::string_view kManufacturers =
    "0000-0c Cisco Systems, Inc\n"
    "0003-93 Apple, Inc.\n"
    "001b-21 Intel Corporate\n"
    "0050-56 VMware, Inc.\n"
    "00e0-4c REALTEK SEMICONDUCTOR CORP.\n"
    "3c5a-b4 Google, Inc.\n";
// 22/12/2026 00:15:58, the time of the checked-in demo report.
constexpr std::tm kScanStart = {.tm_sec = 58,
                                .tm_min = 15,
                                .tm_hour = 0,
                                .tm_mday = 22,
                                .tm_mon = 11,
                                .tm_year = 126,
                                .tm_wday = 2,
                                .tm_yday = 355,
                                .tm_isdst = 0,
                                .tm_gmtoff = 0,
                                .tm_zone = nullptr};

// Both tables stay allocated: a HostTable is a quarter of a megabyte.
HostTable& FirstTable() {
    static HostTable table;
    return table;
}

HostTable& SecondTable() {
    static HostTable table;
    return table;
}

const ManufacturerList& Manufacturers() {
    static const ManufacturerList list = [] {
        ManufacturerList loaded;
        LoadManufacturerList(loaded,
                             fuzz::WriteScratchFile(kListName, fuzz::AsBytes(kManufacturers)));
        return loaded;
    }();
    return list;
}

// Reads a report the viewer's way into `table` and `header`.
void ReadReport(std::span<const uint8_t> report, HostTable& table, ReportHeader& header) {
    fuzz::MemoryStream stream(report);
    ResultLineReader reader(stream.get());
    std::string line;
    reader.ReadLine(line, kResultLineLimit);  // the title and the scan's time: the writer's own
    header.networkLine.clear();
    reader.ReadLine(header.networkLine, kResultLineLimit);
    reader.ReadLine(line, kResultLineLimit);  // the column header
    table.ResetTable();
    while (!table.Full() && reader.ReadLine(line, kViewerRowLineLimit)) {
        const ResultRow row = ParseResultRow(line);
        table.AppendRow(row.ip, row.mac, row.hostName, row.netbiosName);
    }
    header.scanStartTime = kScanStart;
    header.haveRequester = HasNetbiosColumn(header.networkLine);
}

void CheckLineEnds(std::string_view report) {
    NODULEX_FUZZ_CHECK(report.ends_with(kLineEnd));
    for (std::size_t at = report.find_first_of(kLineEnd); at != std::string_view::npos;
         at = report.find_first_of(kLineEnd, at + kLineEnd.size())) {
        NODULEX_FUZZ_CHECK(report.substr(at, kLineEnd.size()) == kLineEnd);
    }
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    ReportHeader header;
    ReadReport({data, size}, FirstTable(), header);
    const std::string report = FormatTextReport(FirstTable(), header);
    CheckLineEnds(report);

    ReportHeader againHeader;
    ReadReport(fuzz::AsBytes(report), SecondTable(), againHeader);
    NODULEX_FUZZ_CHECK(SecondTable().rowCount() == FirstTable().rowCount());
    NODULEX_FUZZ_CHECK(FormatTextReport(SecondTable(), againHeader) == report);

    const std::string html = FormatHtmlReport(FirstTable(), header, Manufacturers());
    NODULEX_FUZZ_CHECK(html.ends_with("</html>\r\n"));
    return 0;
}
