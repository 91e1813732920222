// Build-time generator of "oui.lst" from the IEEE MA-L registry, and of "oui-blocks.lst" from
// the registries of 28- and 36-bit blocks.
// Usage: make_oui_lst REGISTRY_OUI_TXT OUTPUT_OUI_LST
//        make_oui_lst --blocks REGISTRY_TXT... OUTPUT_OUI_BLOCKS_LST
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data/oui/oui_blocks.h"
#include "data/oui/oui_registry.h"

namespace {

constexpr char kBlocksOption[] = "--blocks";

void Usage() {
    std::fprintf(stderr,
                 "usage: make_oui_lst REGISTRY_OUI_TXT OUTPUT_OUI_LST\n"
                 "       make_oui_lst --blocks REGISTRY_TXT... OUTPUT_OUI_BLOCKS_LST\n");
}

bool Write(const std::vector<std::string>& entries, const char* path) {
    if (!nodulex::oui::WriteListFile(entries, path)) {
        std::fprintf(stderr, "make_oui_lst: cannot write %s\n", path);
        return false;
    }
    std::printf("make_oui_lst: %zu entries written to %s\n", entries.size(), path);
    return true;
}

int MakeList(const char* registryPath, const char* output) {
    std::ifstream registry(registryPath, std::ios::binary);
    if (!registry) {
        std::fprintf(stderr, "make_oui_lst: cannot read %s (install the ieee-data package)\n",
                     registryPath);
        return 1;
    }
    const auto entries = nodulex::oui::ReadRegistry(registry);
    if (registry.bad() || entries.empty()) {
        std::fprintf(stderr, "make_oui_lst: no \"(hex)\" entries read from %s\n", registryPath);
        return 1;
    }
    return Write(entries, output) ? 0 : 1;
}

// Every registry must give blocks: one that gives none is the wrong file, and a list made
// without it would quietly lack its makers.
int MakeBlockList(const std::vector<const char*>& registryPaths, const char* output) {
    std::vector<std::string> entries;
    for (const char* path : registryPaths) {
        std::ifstream registry(path, std::ios::binary);
        if (!registry) {
            std::fprintf(stderr, "make_oui_lst: cannot read %s (install the ieee-data package)\n",
                         path);
            return 1;
        }
        const auto blocks = nodulex::oui::ReadBlockRegistry(registry);
        if (registry.bad() || blocks.empty()) {
            std::fprintf(stderr, "make_oui_lst: no block ranges read from %s\n", path);
            return 1;
        }
        entries.insert(entries.end(), blocks.begin(), blocks.end());
    }
    nodulex::oui::SortBlockEntries(entries);
    return Write(entries, output) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], kBlocksOption) == 0) {
        return MakeBlockList({argv + 2, argv + argc - 1}, argv[argc - 1]);
    }
    if (argc != 3 || argv[1][0] == '-') {
        Usage();
        return 2;
    }
    return MakeList(argv[1], argv[2]);
}
