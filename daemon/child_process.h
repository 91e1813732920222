// Starting another program from the daemon, which has other threads, ports, client connections
// and a raised limit on open descriptors that the program must not inherit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <optional>
#include <string>

namespace nodulex {

// Everything the child needs, prepared before the fork: the daemon has other threads, so the
// child does as little as it can before the program takes over.
struct ChildStart {
    std::string output;  // the file standard output and error go to
    int outputFlags = O_WRONLY | O_CREAT | O_TRUNC;
    rlim_t descriptorLimit = 0;  // descriptors above standard error are closed up to this one
    // The daemon's own limit with the soft part it was started with; unset when unknown.
    std::optional<rlimit> childLimit;
};

// The start of a child whose standard output and error go to `output`, opened with
// `outputFlags` (O_CLOEXEC and O_NOCTTY are added).
ChildStart PrepareChildStart(std::string output, int outputFlags);

// In the child, right after the fork: standard input from /dev/null, output and error to the
// output file (or nowhere when it cannot be written), no descriptor of the daemon beyond them,
// the descriptor limit the daemon was started with, and every signal at its default, unblocked.
void EnterChild(const ChildStart& start);

}  // namespace nodulex
