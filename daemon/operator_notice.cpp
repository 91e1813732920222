#include "daemon/operator_notice.h"

#include <unistd.h>

#include <string>

#include "daemon/report_file.h"

namespace nodulex {

namespace {

constexpr std::string_view kNoticePrefix = "nodulexd: ";

}  // namespace

void TellOperator(std::string_view text) {
    std::string line(kNoticePrefix);
    AppendPrintable(line, text);  // a name from a client cannot add lines of its own
    line += '\n';
    // One write: lines of several threads never mix.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // No standard error: nothing more to do.
    }
}

}  // namespace nodulex
