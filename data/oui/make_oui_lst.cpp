// Build-time generator of "oui.lst" from the IEEE MA-L registry.
// Usage: make_oui_lst REGISTRY_OUI_TXT OUTPUT_OUI_LST
#include <cstdio>
#include <fstream>
#include <string>

#include "data/oui/oui_registry.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_oui_lst REGISTRY_OUI_TXT OUTPUT_OUI_LST\n");
        return 2;
    }
    std::ifstream registry(argv[1], std::ios::binary);
    if (!registry) {
        std::fprintf(stderr, "make_oui_lst: cannot read %s (install the ieee-data package)\n",
                     argv[1]);
        return 1;
    }
    const auto entries = nodulex::oui::ReadRegistry(registry);
    if (registry.bad() || entries.empty()) {
        std::fprintf(stderr, "make_oui_lst: no \"(hex)\" entries read from %s\n", argv[1]);
        return 1;
    }
    if (!nodulex::oui::WriteListFile(entries, argv[2])) {
        std::fprintf(stderr, "make_oui_lst: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("make_oui_lst: %zu entries written to %s\n", entries.size(), argv[2]);
    return 0;
}
