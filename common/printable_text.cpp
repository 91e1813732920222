#include "common/printable_text.h"

namespace nodulex {

namespace {

constexpr char kControlStandIn = '?';

}  // namespace

void AppendPrintable(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? kControlStandIn : c;
    }
}

}  // namespace nodulex
