// What the inventory page's browser driver (tests/gateway/browser/inventory.mjs) saw: one
// item a line, read back into the pages it visited.
#pragma once

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lan/browser_session.h"

namespace nodulex::lan {

using Strings = std::vector<std::string>;

// One page as the driver saw it; the cells as the browser shows them.
struct ShownPage {
    std::string url, cache, title, count, footer;
    int status = 0;
    int scripts = -1;
    Strings options, head, notes;
    std::vector<Strings> hosts, changes;
    // A host page's presence bars (from, to) and sightings; an overview's points (at, hosts).
    std::vector<Strings> bars, sightings, points;
};

// A row too short for the column yields "<missing>", so the result keeps one value per row and a
// comparison shows which row was short.
inline Strings Column(const std::vector<Strings>& rows, std::size_t column) {
    Strings values;
    for (const Strings& cells : rows) {
        values.push_back(column < cells.size() ? cells[column] : "<missing>");
    }
    return values;
}

// The driver's lines of `key` ("fit", "phone", "file", "row"), each split at its tabs.
inline std::vector<Strings> SessionFacts(const std::string& output, const std::string& key) {
    std::vector<Strings> facts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) {
            facts.push_back(SplitTabs(line.substr(key.size() + 1)));
        }
    }
    return facts;
}

inline std::map<std::string, ShownPage> ReadSession(const std::string& output) {
    std::map<std::string, ShownPage> pages;
    std::istringstream lines(output);
    ShownPage* page = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "page") {
            page = &pages[value];
        } else if (page == nullptr) {
            continue;
        } else if (key == "url") {
            page->url = value;
        } else if (key == "status") {
            page->status = std::stoi(value);
        } else if (key == "cache") {
            page->cache = value;
        } else if (key == "title") {
            page->title = value;
        } else if (key == "scripts") {
            page->scripts = std::stoi(value);
        } else if (key == "count") {
            page->count = value;
        } else if (key == "footer") {
            page->footer = value;
        } else if (key == "head") {
            page->head = SplitTabs(value);
        } else if (key == "option") {
            page->options.push_back(value);
        } else if (key == "host") {
            page->hosts.push_back(SplitTabs(value));
        } else if (key == "change") {
            page->changes.push_back(SplitTabs(value));
        } else if (key == "note") {
            page->notes.push_back(value);
        } else if (key == "bar") {
            page->bars.push_back(SplitTabs(value));
        } else if (key == "sighting") {
            page->sightings.push_back(SplitTabs(value));
        } else if (key == "point") {
            page->points.push_back(SplitTabs(value));
        }
    }
    return pages;
}

}  // namespace nodulex::lan
