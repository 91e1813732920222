/*
 * Rows are filled in place at a cursor that AppendRow then moves on, so once kMaxHostRows is
 * reached further rows are dropped silently.
 */
#include "daemon/host_table.h"

namespace nodulex {

void HostTable::AppendRow() {
    if (!Full()) {
        ++rowCount_;
    }
}

void HostTable::AppendRow(std::string_view ip, std::string_view mac, std::string_view hostName,
                          std::string_view netbiosName) {
    if (Full()) {
        return;
    }
    HostRow& row = Current();
    SetField(row.ip, ip);
    SetField(row.mac, mac);
    SetField(row.hostName, hostName);
    SetField(row.netbiosName, netbiosName);
    AppendRow();
}

void HostTable::AppendSeparator() {
    // The empty name overwrites whatever an earlier scan left in the reused row.
    AppendRow(kSeparatorText, kSeparatorText, kSeparatorText, "");
}

}  // namespace nodulex
