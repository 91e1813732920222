// The scan's result files: the text report (logs, the file "See" sends, TEXTpath) and the HTML
// report (HTMLpath).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/html_escape.h"
#include "common/manufacturer_list.h"
#include "daemon/host_table.h"

namespace nodulex {

// What every report of one scan shows besides the rows.
struct ReportHeader {
    std::tm scanStartTime{};
    std::string networkLine;
    bool haveRequester = false;  // the NetBIOS column of the HTML report
};

// "%d/%m/%Y %T", at most 31 characters.
std::string FormatScanTime(const std::tm& time);

// "w" and "a". Replace serves the report paths of the settings, which may be symbolic links
// to the file to write; ReplaceOwn and Append serve the daemon's own logs, written in its
// working directory and never through a link (a link at the name is replaced, or refused).
enum class ReportMode { Replace, ReplaceOwn, Append };

// The whole report as bytes, CR LF line ends.
std::string FormatTextReport(const HostTable& table, const ReportHeader& header);
std::string FormatHtmlReport(const HostTable& table, const ReportHeader& header,
                             const ManufacturerList& manufacturers);

// Replace: the file is written under a temporary name and renamed, so a reader finds either the
// old or the new whole report. Append: the report is added with one write. A file that cannot be
// written is skipped; returns whether the report was written whole.
bool WriteTextReport(const std::string& fileName, ReportMode mode, const HostTable& table,
                     const ReportHeader& header);
bool WriteHtmlReport(const std::string& fileName, const HostTable& table,
                     const ReportHeader& header, const ManufacturerList& manufacturers);

}  // namespace nodulex
