// Reading back the inline SVG of a page: the values of one attribute of every element of a kind.
#pragma once

#include <string>
#include <vector>

namespace nodulex::inventory::testing {

// The value of `attribute` of every `element` in `text`, in their order, as written (escaped).
inline std::vector<std::string> Attributes(const std::string& text, const std::string& element,
                                           const std::string& attribute) {
    std::vector<std::string> values;
    const std::string open = "<" + element + " ";
    const std::string name = " " + attribute + "=\"";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t end = text.find('>', at);
        const std::size_t found = text.find(name, at);
        if (found == std::string::npos || found > end) {
            continue;
        }
        const std::size_t from = found + name.size();
        values.push_back(text.substr(from, text.find('"', from) - from));
    }
    return values;
}

}  // namespace nodulex::inventory::testing
