#include "daemon/operator_note.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace nodulex {

void WriteOperatorNote(std::string_view text) {
    const std::string line = kOperatorNotePrefix + std::string(text) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace nodulex
