#include "daemon/platform/neighbour_cache.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/readiness.h"

namespace nodulex {

namespace {

constexpr int kReplyWaitMs = 1000;                 // a lost reply must never hang the scan
constexpr std::size_t kReceiveBufferSize = 32768;  // the most a dump puts in one datagram
// The notification socket's queue: a window of probes in flight makes a few notifications per
// address (created, answered, forgotten), each taking about 1 kB of socket memory.
constexpr int kNoticeQueueBytes = 4 << 20;
// Datagrams taken per wait at most, so that a flood of notifications cannot hold up the sends.
constexpr int kMaxNoticesPerWait = 256;

constexpr std::size_t Align4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// Copies a T out of `bytes` at `offset`; std::nullopt when it does not fit.
template <typename T>
std::optional<T> ReadAt(std::span<const uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

struct NeighbourRequest {
    nlmsghdr header;
    ndmsg body;
    rtattr destinationAttribute;
    uint32_t destination;
};
static_assert(sizeof(nlmsghdr) == 16 && sizeof(ndmsg) == 12 && sizeof(rtattr) == 4);
static_assert(sizeof(NeighbourRequest) == 36, "one netlink message, no padding");

NeighbourRequest MakeRequest(uint16_t type, int flags, uint32_t sequence, int kernelIndex,
                             uint32_t address, uint16_t state = 0, uint8_t neighbourFlags = 0) {
    return NeighbourRequest{
        .header = {.nlmsg_len = sizeof(NeighbourRequest),
                   .nlmsg_type = type,
                   .nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags),
                   .nlmsg_seq = sequence,
                   .nlmsg_pid = 0},
        .body = {.ndm_family = AF_INET,
                 .ndm_pad1 = 0,
                 .ndm_pad2 = 0,
                 .ndm_ifindex = kernelIndex,
                 .ndm_state = state,
                 .ndm_flags = neighbourFlags,
                 .ndm_type = 0},
        .destinationAttribute = {.rta_len = sizeof(rtattr) + sizeof(uint32_t), .rta_type = NDA_DST},
        .destination = address,
    };
}

// How a conversation with the kernel ended, besides the reply's own answer.
constexpr int kNoAnswer = -ETIMEDOUT;

// Sends one request and hands every datagram the kernel sends back to `take` until it says the
// request needs no more waiting, checking what iproute2's receive loop checks: the sender is
// the kernel, the datagram is whole, EINTR is retried. 0 once `take` is satisfied; kNoAnswer
// when the wait ran out or the socket broke; else a negative errno (-EMSGSIZE: a cut reply).
template <typename Take>
int Converse(int socket, std::span<const uint8_t> request, Take take) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = sendto(socket, request.data(), request.size(), 0,
                      reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(request.size())) {
        return sent < 0 ? -errno : -EIO;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    alignas(nlmsghdr) uint8_t buffer[kReceiveBufferSize];
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const ssize_t length = recvmsg(socket, &message, 0);
        if (length < 0) {
            // ENOBUFS: the socket overran and dropped something; ours may still come.
            if (errno != EINTR && errno != ENOBUFS) {
                return kNoAnswer;
            }
        } else if ((message.msg_flags & MSG_TRUNC) != 0) {
            return -EMSGSIZE;
        } else if (message.msg_namelen == sizeof sender && sender.nl_pid == 0 &&
                   take(std::span<const uint8_t>(buffer, static_cast<std::size_t>(length)))) {
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return kNoAnswer;
        }
    }
}

// One request and the kernel's message that carries its sequence number; other sequence
// numbers (late replies) are passed over.
NeighbourReply Exchange(int socket, const NeighbourRequest& request, uint32_t address) {
    NeighbourReply reply;
    const int end =
        Converse(socket, {reinterpret_cast<const uint8_t*>(&request), sizeof request},
                 [&](std::span<const uint8_t> datagram) {
                     reply = ParseNeighbourReply(datagram, request.header.nlmsg_seq, address);
                     return reply.done;
                 });
    if (end == kNoAnswer) {
        return NeighbourReply{};  // nothing learnt
    }
    if (end != 0) {
        NeighbourReply failed;
        failed.error = true;
        failed.done = true;
        failed.errorCode = end;
        return failed;
    }
    return reply;
}

// Calls `each(type, data)` for every attribute of a message from `offset` on; false when one
// is cut or garbled, and the message as a whole is then not trusted.
template <typename Each>
bool ForEachAttribute(std::span<const uint8_t> payload, std::size_t offset, Each each) {
    while (offset < payload.size()) {
        const auto attribute = ReadAt<rtattr>(payload, offset);
        if (!attribute || attribute->rta_len < sizeof(rtattr) ||
            attribute->rta_len > payload.size() - offset) {
            return false;
        }
        each(attribute->rta_type & NLA_TYPE_MASK,
             payload.subspan(offset + sizeof(rtattr), attribute->rta_len - sizeof(rtattr)));
        offset += Align4(attribute->rta_len);
    }
    return true;
}

// The MAC an NDA_LLADDR attribute holds, when it is one of 6 bytes.
std::optional<MacAddress> LinkLayerAddress(std::span<const uint8_t> data) {
    if (data.size() != MacAddress{}.size()) {
        return std::nullopt;
    }
    MacAddress mac;
    std::memcpy(mac.data(), data.data(), mac.size());
    return mac;
}

// Reads one RTM_NEWNEIGH payload; std::nullopt when it is not about an IPv4 address.
std::optional<NeighbourNotice> ParseNeighbourMessage(std::span<const uint8_t> payload) {
    const auto body = ReadAt<ndmsg>(payload, 0);
    if (!body || body->ndm_family != AF_INET) {
        return std::nullopt;
    }
    std::optional<uint32_t> destination;
    std::optional<MacAddress> mac;
    const bool whole = ForEachAttribute(
        payload, Align4(sizeof(ndmsg)), [&](unsigned type, std::span<const uint8_t> data) {
            if (type == NDA_DST && data.size() == sizeof(uint32_t)) {
                destination = ReadAt<uint32_t>(data, 0);
            } else if (type == NDA_LLADDR) {
                mac = LinkLayerAddress(data);
            }
        });
    if (!whole || !destination) {
        return std::nullopt;
    }
    return NeighbourNotice{*destination, body->ndm_ifindex, body->ndm_state, mac};
}

// Reads one RTM_NEWNEIGH payload about an IPv6 entry of `kernelIndex`; std::nullopt when it
// is about another family or interface, or has no address or MAC.
std::optional<Ipv6Neighbour> ParseIpv6NeighbourMessage(std::span<const uint8_t> payload,
                                                       int kernelIndex, uint16_t& state) {
    const auto body = ReadAt<ndmsg>(payload, 0);
    if (!body || body->ndm_family != AF_INET6 || body->ndm_ifindex != kernelIndex) {
        return std::nullopt;
    }
    std::optional<Ipv6Address> destination;
    std::optional<MacAddress> mac;
    const bool whole = ForEachAttribute(
        payload, Align4(sizeof(ndmsg)), [&](unsigned type, std::span<const uint8_t> data) {
            if (type == NDA_DST && data.size() == Ipv6Address{}.size()) {
                destination = ReadAt<Ipv6Address>(data, 0);
            } else if (type == NDA_LLADDR) {
                mac = LinkLayerAddress(data);
            }
        });
    if (!whole || !destination || !mac) {
        return std::nullopt;
    }
    state = body->ndm_state;
    return Ipv6Neighbour{*destination, *mac};
}

// Calls `each(header, payload)` for every whole message of a netlink datagram, in order.
template <typename Each>
void ForEachMessage(std::span<const uint8_t> datagram, Each each) {
    for (std::size_t offset = 0; offset < datagram.size();) {
        const auto header = ReadAt<nlmsghdr>(datagram, offset);
        if (!header || header->nlmsg_len < sizeof(nlmsghdr) ||
            header->nlmsg_len > datagram.size() - offset) {
            return;  // the rest cannot be framed
        }
        const auto payload =
            datagram.subspan(offset + sizeof(nlmsghdr), header->nlmsg_len - sizeof(nlmsghdr));
        offset += Align4(header->nlmsg_len);
        if (!each(*header, payload)) {
            return;
        }
    }
}

}  // namespace

NeighbourReply ParseNeighbourReply(std::span<const uint8_t> datagram, uint32_t sequence,
                                   uint32_t address) {
    NeighbourReply reply;
    ForEachMessage(datagram, [&](const nlmsghdr& header, std::span<const uint8_t> payload) {
        if (header.nlmsg_seq != sequence) {
            return true;  // a late reply to an earlier request
        }
        reply.done = true;
        if (header.nlmsg_type == NLMSG_ERROR) {
            // nlmsgerr: the code, then the request's header.
            const auto code = ReadAt<int32_t>(payload, 0);
            reply.errorCode = code ? *code : -EBADMSG;
            reply.error = reply.errorCode != 0;
            return false;
        }
        if (header.nlmsg_type == RTM_NEWNEIGH) {
            const auto message = ParseNeighbourMessage(payload);
            if (message && message->address == address) {
                reply.found = true;
                reply.state = message->state;
                reply.mac = message->mac;
                return false;
            }
        }
        return true;
    });
    return reply;
}

std::vector<NeighbourNotice> ParseNeighbourNotices(std::span<const uint8_t> datagram) {
    std::vector<NeighbourNotice> notices;
    ForEachMessage(datagram, [&](const nlmsghdr& header, std::span<const uint8_t> payload) {
        if (header.nlmsg_type == RTM_NEWNEIGH) {
            if (auto notice = ParseNeighbourMessage(payload)) {
                notices.push_back(*notice);
            }
        }
        return true;
    });
    return notices;
}

NeighbourDumpPart ParseIpv6NeighbourDump(std::span<const uint8_t> datagram, uint32_t sequence,
                                         int kernelIndex, std::vector<Ipv6Neighbour>& neighbours) {
    NeighbourDumpPart part;
    ForEachMessage(datagram, [&](const nlmsghdr& header, std::span<const uint8_t> payload) {
        if (header.nlmsg_seq != sequence) {
            return true;  // a late reply to an earlier request
        }
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            part.done = true;
            const auto code = ReadAt<int32_t>(payload, 0);
            if (header.nlmsg_type == NLMSG_ERROR || (code && *code < 0)) {
                part.errorCode = code ? *code : -EBADMSG;
            }
            return false;
        }
        uint16_t state = 0;
        if (header.nlmsg_type == RTM_NEWNEIGH) {
            if (auto neighbour = ParseIpv6NeighbourMessage(payload, kernelIndex, state);
                neighbour && NeighbourStateIsValid(state)) {
                neighbours.push_back(*neighbour);
            }
        }
        return true;
    });
    return part;
}

bool NeighbourStateIsValid(uint16_t state) {
    constexpr uint16_t kValid =
        NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
    return state != 0 && (state & ~kValid) == 0;
}

bool NeighbourStateIsStatic(uint16_t state) {
    return (state & (NUD_PERMANENT | NUD_NOARP)) != 0;
}

std::optional<MacAddress> ResolvedMac(const std::optional<NeighbourEntry>& entry) {
    if (!entry || !NeighbourStateIsValid(entry->state)) {
        return std::nullopt;
    }
    return entry->mac;
}

std::optional<MacAddress> NeighbourCache::Read(int kernelIndex, uint32_t address) {
    return ResolvedMac(Look(kernelIndex, address));
}

NetlinkNeighbourCache::NetlinkNeighbourCache() {
    socket_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0) {
        return;
    }
    timeval timeout{};
    timeout.tv_sec = kReplyWaitMs / 1000;
    timeout.tv_usec = (kReplyWaitMs % 1000) * 1000;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(socket_);
        socket_ = -1;
        return;
    }
    // Like iproute2: numbering from the clock keeps a restarted daemon's numbers apart.
    sequence_ = static_cast<uint32_t>(std::time(nullptr));
}

NetlinkNeighbourCache::~NetlinkNeighbourCache() {
    StopListening();
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Called before every probe and again after every unanswered one, so it costs one request and
// its acknowledgement: the kernel handles the request inside sendto(), and the answer is
// already queued when the receive starts. ENOENT (nothing cached) is the usual answer.
void NetlinkNeighbourCache::Forget(int kernelIndex, uint32_t address) {
    if (socket_ < 0) {
        return;
    }
    Exchange(socket_, MakeRequest(RTM_DELNEIGH, NLM_F_ACK, ++sequence_, kernelIndex, address),
             address);
}

// NTF_USE makes the kernel resolve the address as if a packet were waiting for it, without
// one: a single ARP request goes out and nothing else reaches the target.
int NetlinkNeighbourCache::Provoke(int kernelIndex, uint32_t address) {
    if (socket_ < 0) {
        return -EBADF;
    }
    // A reply that never came tells nothing: the entry is read all the same.
    return Exchange(socket_,
                    MakeRequest(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, ++sequence_,
                                kernelIndex, address, NUD_NONE, NTF_USE),
                    address)
        .errorCode;
}

std::optional<NeighbourEntry> NetlinkNeighbourCache::Look(int kernelIndex, uint32_t address) {
    if (socket_ < 0) {
        return std::nullopt;
    }
    // No acknowledgement: the answer is the entry itself or an error (ENOENT when absent).
    const NeighbourReply reply =
        Exchange(socket_, MakeRequest(RTM_GETNEIGH, 0, ++sequence_, kernelIndex, address), address);
    if (!reply.found) {
        return std::nullopt;
    }
    return NeighbourEntry{reply.state, reply.mac};
}

// A socket of its own for the notifications, so that the requests' exchanges never have to
// pass over them. The larger queue needs CAP_NET_ADMIN, which the sweep has; without it the
// system's default queue is used, and notifications it drops only cost their addresses the
// rest of their wait.
bool NetlinkNeighbourCache::Listen() {
    StopListening();
    notices_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (notices_ < 0) {
        return false;
    }
    const int queue = kNoticeQueueBytes;
    if (setsockopt(notices_, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
        setsockopt(notices_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_NEIGH;
    if (bind(notices_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        StopListening();
        errno = error;
        return false;
    }
    return true;
}

void NetlinkNeighbourCache::StopListening() {
    if (notices_ >= 0) {
        close(notices_);
        notices_ = -1;
    }
}

// A dump of the IPv6 table asks for the interface by NDA_IFINDEX, which the kernel filters on;
// the parser checks each entry's interface all the same.
std::optional<std::vector<Ipv6Neighbour>> NetlinkNeighbourCache::ListIpv6(int kernelIndex) {
    if (socket_ < 0) {
        return std::nullopt;
    }
    NeighbourRequest request = MakeRequest(RTM_GETNEIGH, NLM_F_DUMP, ++sequence_, 0, 0);
    request.body.ndm_family = AF_INET6;
    request.destinationAttribute.rta_type = NDA_IFINDEX;
    request.destination = static_cast<uint32_t>(kernelIndex);
    std::vector<Ipv6Neighbour> neighbours;
    int dumpError = 0;
    const int end = Converse(socket_, {reinterpret_cast<const uint8_t*>(&request), sizeof request},
                             [&](std::span<const uint8_t> datagram) {
                                 const NeighbourDumpPart part = ParseIpv6NeighbourDump(
                                     datagram, request.header.nlmsg_seq, kernelIndex, neighbours);
                                 dumpError = part.errorCode;
                                 return part.done;
                             });
    if (end != 0 || dumpError != 0) {
        errno = end != 0 ? -end : -dumpError;
        return std::nullopt;
    }
    return neighbours;
}

void NetlinkNeighbourCache::AwaitResolved(int kernelIndex, Clock::TimePoint until,
                                          std::vector<uint32_t>& addresses) {
    if (notices_ < 0) {
        std::this_thread::sleep_until(until);
        return;
    }
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    const int ready = WaitReadable(notices_, left);
    if (ready < 0) {
        StopListening();  // the rest of the sweep waits out each address's time
        return;
    }
    if (ready == 0) {
        return;
    }
    alignas(nlmsghdr) uint8_t buffer[kReceiveBufferSize];
    for (int taken = 0; taken < kMaxNoticesPerWait; ++taken) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t length = recvfrom(notices_, buffer, sizeof buffer, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (length < 0) {
            // ENOBUFS: notifications were dropped; those addresses are read at their deadline.
            if (errno == EINTR || errno == ENOBUFS) {
                continue;
            }
            return;  // EAGAIN: everything that came is taken
        }
        if (static_cast<std::size_t>(length) > sizeof buffer || senderLength != sizeof sender ||
            sender.nl_pid != 0) {
            continue;  // cut, or not from the kernel
        }
        for (const NeighbourNotice& notice :
             ParseNeighbourNotices({buffer, static_cast<std::size_t>(length)})) {
            if (notice.kernelIndex == kernelIndex && notice.mac &&
                NeighbourStateIsValid(notice.state)) {
                addresses.push_back(notice.address);
            }
        }
    }
}

}  // namespace nodulex
