// The newest scan's hosts, and the NetBIOS answers of one scan.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "common/limits.h"
#include "daemon/platform/address_table.h"
#include "history/inventory_types.h"

namespace nodulex {

struct HostRow {
    char ip[kIpTextSize] = {};
    char mac[kMacTextSize] = {};
    char hostName[kHostNameSize] = {};
    char netbiosName[kNetbiosNameSize] = {};
};

// Copies `text` into a fixed field, cut to the field's size less its terminator.
template <std::size_t N>
void SetField(char (&field)[N], std::string_view text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = '\0';
}

class HostTable {
  public:
    HostTable() : rows_(kMaxHostRows) {}

    void ResetTable() { rowCount_ = 0; }
    bool Full() const { return rowCount_ >= kMaxHostRows; }
    // The row at the cursor, filled field by field before AppendRow. Only valid while !Full().
    HostRow& Current() { return rows_[static_cast<std::size_t>(rowCount_)]; }
    // Advances past the row at the cursor; does nothing when the table is full.
    void AppendRow();
    void AppendRow(std::string_view ip, std::string_view mac, std::string_view hostName,
                   std::string_view netbiosName);
    // "------------" in ip, mac and host name; nothing when the table is full.
    void AppendSeparator();

    int rowCount() const { return rowCount_; }
    const HostRow& Row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // A row already appended, for filling in a column after its section has been collected.
    HostRow& Row(int index) { return rows_[static_cast<std::size_t>(index)]; }

  private:
    std::vector<HostRow> rows_;  // allocated once; kMaxHostRows rows
    int rowCount_ = 0;
};

// MACs by row number: those that answered for a row's address besides the row's own.
using RowAnswers = std::map<int, std::vector<MacAddress>>;
// What multicast DNS, DNS-SD and the IPv6 neighbours told of a row, by row number.
using RowDiscoveries = std::map<int, history::Discovery>;

struct NetbiosEntry {
    char ip[kIpTextSize] = {};
    char name[kNetbiosNameSize] = {};
    MacAddress macBytes = {};
};

// At most 254 answers: first those of the UDP name query (ip, name), then those of the adapter
// status query (name, macBytes).
struct NetbiosNameList {
    std::array<NetbiosEntry, kMaxNetbiosEntries> entries{};
};

}  // namespace nodulex
