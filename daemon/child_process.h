// Starting another program from the daemon, which has other threads, ports, client connections
// and a raised limit on open descriptors that the program must not inherit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <optional>
#include <string>

namespace nodulex {

// Everything the child needs, prepared before the fork: the daemon has other threads, so the
// child does as little as it can before the program takes over, and opens nothing: an open that
// waits (a FIFO planted at the output's name) would keep a copy of the daemon, with its ports,
// alive for good.
class ChildStart {
  public:
    ChildStart() = default;
    ~ChildStart();
    ChildStart(ChildStart&& other) noexcept;
    ChildStart& operator=(ChildStart&& other) noexcept;
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;

    int input = -1;   // /dev/null
    int output = -1;  // the output file, or /dev/null when it is not taken
    // Why the output file is not taken (something else than a regular file of one name is at
    // its name, such as "is a FIFO"); empty when it is, or when it could not be opened.
    std::string refusal;
    rlim_t descriptorLimit = 0;  // descriptors above standard error are closed up to this one
    // The daemon's own limit with the soft part it was started with; unset when unknown.
    std::optional<rlimit> childLimit;
};

// The start of a child whose standard output and error go to `output`, opened (as one of the
// daemon's own files) with `outputFlags`.
ChildStart PrepareChildStart(const std::string& output, int outputFlags);

// In the child, right after the fork: standard input from /dev/null, output and error to the
// output file (or nowhere when it could not be opened), no descriptor of the daemon beyond them,
// the descriptor limit the daemon was started with, and every signal at its default, unblocked.
void EnterChild(const ChildStart& start);

}  // namespace nodulex
