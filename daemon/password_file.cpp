#include "daemon/password_file.h"

#include <fstream>
#include <iterator>

#include "common/limits.h"

namespace nodulex {

namespace {

// One read of at most kMaxPassword characters, ending after a line feed. A read that fills all
// 16 characters also takes the line end right behind it: otherwise a 16-character password
// would leave its line end as an empty next password, and every later line would shift.
std::string ReadOne(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && length < kMaxPassword && text[length] != '\n') {
        ++length;
    }
    std::size_t consumed = length;
    if (consumed < text.size() && text[consumed] == '\n') {
        ++consumed;
    } else if (length == kMaxPassword && text.substr(length, 2) == "\r\n") {
        consumed += 2;
    }
    std::string line(text.substr(0, length));
    text.remove_prefix(consumed);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line.substr(0, line.find('\0'));  // the buffer's text ends at a zero byte
}

}  // namespace

Passwords ParsePasswordFile(std::string_view text) {
    Passwords passwords;
    for (std::string* field : {&passwords.put, &passwords.get, &passwords.run, &passwords.see}) {
        if (text.empty()) {
            break;
        }
        *field = ReadOne(text);
    }
    return passwords;
}

Passwords ReadPasswordFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return {};
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return ParsePasswordFile(text);
}

}  // namespace nodulex
