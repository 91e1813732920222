// A name server that never answers: binds UDP 127.0.0.1:53 of the namespace it runs in, reads
// every query and drops it, so that each look-up sent to it costs the resolver its whole
// timeout. Prints "ready" once bound; on SIGTERM or SIGINT prints how many queries it read.
//
//   mute_dns
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr std::size_t kQueryBufferSize = 4096;  // larger than any query over UDP

volatile sig_atomic_t stopping = 0;

void Stop(int) {
    stopping = 1;
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: mute_dns\n");
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = Stop;  // no SA_RESTART: the read returns with EINTR
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDnsPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "mute_dns: cannot bind 127.0.0.1:%u: %s\n", kDnsPort,
                     std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    long queries = 0;
    char query[kQueryBufferSize];
    while (stopping == 0) {
        if (recv(fd, query, sizeof query, 0) >= 0) {
            ++queries;
        }
    }
    std::printf("%ld\n", queries);
    return 0;
}
