/*
 * Runs one multicast DNS exchange for a range of host table rows and stores what it learns in the
 * scan's state. AskMulticastDns queues queries for missing names and for the service types on the
 * link, then alternates between sending as a token bucket allows and polling the socket.
 * TakeAnswers parses what arrives and hands it to the collector, whose newly heard types join the
 * same queue as further queries. The exchange ends when the queue is empty and the wait after the
 * last query is over, or when the socket fails. Only then are the results copied to the rows.
 */
#include "daemon/mdns/mdns_phase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/address_ranges.h"
#include "common/limits.h"
#include "daemon/mdns/answer_collector.h"
#include "daemon/mdns/dns_message.h"
#include "daemon/operator_note.h"
#include "daemon/probe_window.h"

namespace nodulex {

namespace {

using mdns::Name;

constexpr int kMulticastTtl = 255;  // as multicast DNS sends, so that receivers can check it

// The UDP socket of one exchange, closed at the end.
class MdnsSocket {
  public:
    // Also covers an Open that failed after the socket was made, since fd_ is set by then.
    ~MdnsSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Bound to the interface's address, multicasts leaving by that interface. errno on failure.
    bool Open(uint32_t interfaceAddress) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return false;
        }
        // The port stays 0, so the kernel picks one. Answers can reach it because the queries ask
        // for unicast responses.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = interfaceAddress;
        const in_addr outgoing{interfaceAddress};
        const int ttl = kMulticastTtl;
        // Keeps our own queries from being looped back to this machine.
        const unsigned char loop = 0;
        // The chain stops at the first call that fails, so errno is still that call's when the
        // caller reports it.
        return bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
               setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0 &&
               setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
               setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    }
    bool Send(const std::vector<uint8_t>& query) const {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kMdnsPort);
        inet_pton(AF_INET, kMdnsGroup, &group.sin_addr);
        return sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                      sizeof group) == static_cast<ssize_t>(query.size());
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Queries of `names` (each of `type`), kMdnsQuestionsPerQuery at most in each, QU set.
void AppendQueries(std::deque<std::vector<uint8_t>>& queue, const std::vector<Name>& names,
                   uint16_t type) {
    // Steps by full batches and the last takes what is left: twice the limit plus one name gives
    // three queries.
    for (std::size_t at = 0; at < names.size(); at += kMdnsQuestionsPerQuery) {
        const std::size_t count = std::min(kMdnsQuestionsPerQuery, names.size() - at);
        if (auto query = mdns::BuildQuery(std::span(names).subspan(at, count), type, true)) {
            queue.push_back(std::move(*query));
        }
    }
}

// Takes every datagram waiting on the socket; new service types' queries join `queue`.
void TakeAnswers(const MdnsSocket& socket, mdns::AnswerCollector& collector,
                 std::deque<std::vector<uint8_t>>& queue, std::vector<uint8_t>& buffer) {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // The socket does not block, so an empty one gives -1 and ends the loop. The buffer can be
        // reused at once, as a parsed message holds its own copies of the names.
        const ssize_t got = recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            return;  // nothing more waiting (or the socket failed: the wait ends it)
        }
        // Only a responder's own port speaks multicast DNS.
        if (fromLength != sizeof from || from.sin_family != AF_INET ||
            ntohs(from.sin_port) != kMdnsPort) {
            continue;
        }
        const auto message =
            mdns::ParseMessage(std::span(buffer.data(), static_cast<std::size_t>(got)));
        if (message) {
            AppendQueries(queue, collector.Take(from.sin_addr.s_addr, *message), mdns::kTypePtr);
        }
    }
}

std::optional<uint32_t> RowAddress(const HostRow& row) {
    in_addr address{};
    if (inet_pton(AF_INET, row.ip, &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

}  // namespace

void AskMulticastDns(DaemonState& state, uint32_t interfaceAddress, int from, int to) {
    if (!state.mdns.enabled || from >= to) {
        return;
    }
    HostTable& table = state.scan.hostTable;
    std::vector<uint32_t> rows;
    std::vector<uint32_t> nameless;
    std::map<uint32_t, int> rowNumbers;
    for (int i = from; i < to; ++i) {
        if (const auto address = RowAddress(table.Row(i))) {
            rows.push_back(*address);
            // If two rows had the same address, the first would keep it, as emplace does not
            // overwrite.
            rowNumbers.emplace(*address, i);
            // A row that already has a host name is not asked for one, but still counts for
            // services.
            if (table.Row(i).hostName[0] == '\0') {
                nameless.push_back(*address);
            }
        }
    }
    MdnsSocket socket;
    errno = 0;
    if (!socket.Open(interfaceAddress)) {
        // Sets the flag and tests its old value in one step, so later failures stay silent while
        // it is set.
        if (!std::exchange(state.toldMdnsFailure, true)) {
            NoteToOperator(std::string("no socket for multicast DNS on ") +
                           DottedAddress(interfaceAddress) + " (" + std::strerror(errno) +
                           "): the scan goes on without mDNS names and services");
        }
        return;
    }
    mdns::AnswerCollector collector(rows, nameless);
    std::deque<std::vector<uint8_t>> queue;
    std::vector<Name> reverseNames;
    for (const uint32_t address : nameless) {
        reverseNames.push_back(mdns::ReverseName(address));
    }
    AppendQueries(queue, reverseNames, mdns::kTypePtr);
    AppendQueries(queue, {mdns::ServiceEnumerationName()}, mdns::kTypePtr);

    // Real time, whatever clock drives the sweeps: the answers come from a real socket.
    Clock& clock = MachineClock();
    const int rate = state.pacing.rate;
    TokenBucket bucket(rate, BucketDepth(rate), clock.Now());
    Clock::TimePoint deadline = clock.Now() + state.mdns.wait;
    std::vector<uint8_t> buffer(kMaxUdpDatagramSize);
    for (;;) {
        // The queue is tested first so that no token is spent without a query to send.
        while (!queue.empty() && bucket.TryTake(clock.Now())) {
            // A query the kernel will not send is as good as unanswered.
            socket.Send(queue.front());
            queue.pop_front();
            // Each query starts the wait afresh, so the last one gets its full time for answers.
            deadline = clock.Now() + state.mdns.wait;
        }
        const Clock::TimePoint now = clock.Now();
        // A deadline that passes while queries still wait for tokens does not end the exchange.
        if (queue.empty() && now >= deadline) {
            break;
        }
        const Clock::TimePoint wake =
            queue.empty() ? deadline : std::min(deadline, bucket.NextToken());
        // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin. The
        // max with zero matters because a negative timeout makes poll wait without end.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(wake - now, Clock::TimePoint::duration{}));
        pollfd ready{socket.fd(), POLLIN, 0};
        // On a timeout or an interrupted call the loop goes round and looks at the clock again.
        if (poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
            if ((ready.revents & POLLIN) == 0) {
                break;  // the socket failed: what came so far is kept
            }
            TakeAnswers(socket, collector, queue, buffer);
        }
    }
    for (auto& [address, discovery] : collector.Results()) {
        // `at` finds each address, because the collector reports only rows it was given and those
        // were all numbered above. Rows with nothing learnt are not touched.
        history::Discovery& row = state.scan.discovered[rowNumbers.at(address)];
        row.mdnsName = std::move(discovery.mdnsName);
        row.services = std::move(discovery.services);
        row.kind = std::move(discovery.kind);
    }
}

}  // namespace nodulex
