// Reading back what the inventory page printed: the CGI status and headers, and the cells of
// its two tables as they stand in the HTML (escaped).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nodulex::inventory::testing {

struct CgiResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // by name as written
    std::string body;
    bool whole = false;  // a blank line ended the headers

    // The header's value; "" when there is none.
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

inline CgiResponse ParseCgiResponse(const std::string& text) {
    CgiResponse response;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            response.whole = true;
            break;
        }
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            response.headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    response.body = text.substr(std::min(at, text.size()));
    const auto status = response.headers.find("Status");
    if (status != response.headers.end()) {
        response.status = std::stoi(status->second);
    }
    return response;
}

// A cell's text without the link to a host page around it.
inline std::string WithoutLink(const std::string& cell) {
    const std::string open = "<a class=\"host\" href=\"";
    const std::string close = "</a>";
    if (cell.rfind(open, 0) != 0 || cell.size() < close.size() ||
        cell.compare(cell.size() - close.size(), close.size(), close) != 0) {
        return cell;
    }
    const std::size_t text = cell.find("\">", open.size()) + 2;
    return cell.substr(text, cell.size() - close.size() - text);
}

// The href of the link to a host page in a cell; "" when there is none.
inline std::string LinkOf(const std::string& cell) {
    const std::string open = "<a class=\"host\" href=\"";
    if (cell.rfind(open, 0) != 0) {
        return {};
    }
    return cell.substr(open.size(), cell.find('"', open.size()) - open.size());
}

// The cells of the body rows of the table with `id`, as they stand in the HTML (with the links
// to host pages taken off unless `keepLinks`).
inline std::vector<std::vector<std::string>> TableRows(const std::string& page,
                                                       const std::string& id,
                                                       bool keepLinks = false) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t table = page.find("<table id=\"" + id + "\">");
    const std::size_t body = page.find("<tbody>", table);
    const std::size_t end = page.find("</tbody>", body);
    if (table == std::string::npos || body == std::string::npos || end == std::string::npos) {
        return rows;
    }
    for (std::size_t row = page.find("<tr", body); row != std::string::npos && row < end;
         row = page.find("<tr", row + 1)) {
        const std::size_t rowEnd = page.find("</tr>", row);
        std::vector<std::string>& cells = rows.emplace_back();
        // A cell may carry attributes (its column's label): its text starts after the tag.
        for (std::size_t cell = page.find("<td", row); cell != std::string::npos && cell < rowEnd;
             cell = page.find("<td", cell + 1)) {
            const std::size_t from = page.find('>', cell) + 1;
            const std::string text = page.substr(from, page.find("</td>", from) - from);
            cells.push_back(keepLinks ? text : WithoutLink(text));
        }
    }
    return rows;
}

// One column of those rows.
inline std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows,
                                       std::size_t column) {
    std::vector<std::string> values;
    for (const auto& cells : rows) {
        values.push_back(column < cells.size() ? cells[column] : "<missing>");
    }
    return values;
}

// Whether `text` is valid UTF-8 throughout.
inline bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80           ? 1
                                   : (byte >> 5) == 0x6  ? 2
                                   : (byte >> 4) == 0xe  ? 3
                                   : (byte >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace nodulex::inventory::testing
