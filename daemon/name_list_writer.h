// Appends the answers of one scan to `NetbiosNameList`; answers beyond its 254 entries are
// dropped.
#pragma once

#include "daemon/host_table.h"

namespace nodulex {

class NameListWriter {
  public:
    NameListWriter(NetbiosNameList& list, int count) : list_(list), count_(count) {}

    // False (and nothing written) when the list is full.
    bool Append(const NetbiosEntry& entry) {
        if (count_ < 0 || count_ >= kMaxNetbiosEntries) {
            return false;
        }
        list_.entries[static_cast<std::size_t>(count_++)] = entry;
        return true;
    }
    int count() const { return count_; }

  private:
    NetbiosNameList& list_;
    int count_;
};

}  // namespace nodulex
