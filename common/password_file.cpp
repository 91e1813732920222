#include "common/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Up to kPasswordFileReadLimit bytes of an open file; false on a read error.
bool ReadText(int fd, std::string& text) {
    char buffer[kPasswordFileReadLimit];
    std::size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t got = read(fd, buffer + have, sizeof buffer - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    text.assign(buffer, have);
    return true;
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

PasswordFile ReadPasswordFile(const std::string& fileName) {
    PasswordFile file;
    file.name = fileName;
    // Not blocking: a FIFO of that name must not hold up start-up; it is refused below.
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        file.problem = errno == ENOENT ? "not found" : std::strerror(errno);
        return file;
    }
    struct stat status {};
    std::string text;
    if (fstat(fd, &status) != 0) {
        file.problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        file.problem = "not a plain file";
    } else if (!ReadText(fd, text)) {
        file.problem = std::strerror(errno);
    } else {
        file.passwords = ParsePasswordFile(text);
        file.exposed = (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
    close(fd);
    return file;
}

}  // namespace nodulex
