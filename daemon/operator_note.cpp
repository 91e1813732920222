#include "daemon/operator_note.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "daemon/report_file.h"

namespace nodulex {

void NoteToOperator(std::string_view line) {
    std::string text = std::string(kDaemonName) + ": ";
    AppendPrintable(text, line);  // a name from a client cannot add lines of its own
    text += '\n';
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nobody to tell: the daemon goes on regardless
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace nodulex
