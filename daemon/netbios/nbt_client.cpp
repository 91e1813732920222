#include "daemon/netbios/nbt_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace nodulex {

namespace {

sockaddr_in NameServiceAddress(uint32_t address) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kNameServicePort);
    destination.sin_addr.s_addr = address;
    return destination;
}

}  // namespace

uint32_t SubnetBroadcast(const InterfaceAddress& interface) {
    return htonl(ntohl(interface.address) | ~interface.netmask);
}

bool IsLimitedBroadcast(uint32_t address) {
    return address == htonl(INADDR_BROADCAST);
}

void NbtClient::UseInterfaces(std::span<const InterfaceAddress> live) {
    // An interface without a netmask has the whole Internet as its "subnet": it takes part in
    // no NetBIOS request.
    live_.clear();
    std::copy_if(live.begin(), live.end(), std::back_inserter(live_),
                 [](const InterfaceAddress& interface) { return interface.netmask != 0; });
}

bool NbtClient::OnLiveSubnet(uint32_t address) const {
    return std::any_of(live_.begin(), live_.end(), [&](const InterfaceAddress& interface) {
        return ((ntohl(address) ^ ntohl(interface.address)) & interface.netmask) == 0;
    });
}

uint16_t NbtClient::NextTransactionId() {
    // The scan's own queries carry kNameQueryTransactionId; ours never do.
    if (++transactionId_ == kNameQueryTransactionId) {
        // The counter starts at 0x1127, so the first id is 0x1128; this step matters again
        // whenever the 16 bits wrap round.
        ++transactionId_;
    }
    return transactionId_;
}

template <typename Send, typename Take>
bool NbtClient::Exchange(Send send, Take take) {
    using Clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < kNbtRetryCount; ++attempt) {
        send();
        // The deadline is fixed once per attempt, so unrelated datagrams cannot prolong the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kNbtRetryIntervalMs);
        for (;;) {
            // Rounded up, because truncation would turn a last fraction of a millisecond into 0
            // and end the attempt early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || socket_.WaitReadable(static_cast<int>(left)) <= 0) {
                break;
            }
            uint32_t sender = 0;
            const long length = socket_.Receive(buffer_, sender);
            // A failed receive is skipped and the wait goes on; an empty datagram still reaches
            // `take`, which must check the size itself.
            if (length >= 0 &&
                take(std::span<const uint8_t>(buffer_.data(), static_cast<std::size_t>(length)),
                     sender)) {
                return true;
            }
        }
    }
    // The schedule ran out, but `take` may have stored partial results by now, so the callers
    // return what was gathered and ignore this value.
    return false;
}

void NbtClient::Pause(int ms) {
    if (pause_) {
        pause_(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void NbtClient::SendTo(const std::vector<uint32_t>& destinations,
                       std::span<const uint8_t> request) {
    for (uint32_t destination : destinations) {
        socket_.Send(NameServiceAddress(destination), request);
    }
}

std::optional<std::vector<std::vector<uint32_t>>> NbtClient::QueryNames(
    std::span<const NameQuestion> questions) {
    if (questions.empty()) {
        return std::vector<std::vector<uint32_t>>{};
    }
    std::vector<uint32_t> broadcasts;
    for (const InterfaceAddress& interface : live_) {
        if (!IsLimitedBroadcast(SubnetBroadcast(interface))) {
            broadcasts.push_back(SubnetBroadcast(interface));
        }
    }
    if (broadcasts.empty() || !socket_.Open() || !socket_.EnableBroadcast()) {
        socket_.Close();
        return std::nullopt;
    }
    // One transaction per question, so that each answer goes to its own question.
    struct Asked {
        uint16_t id;
        NameQueryRequest request;
        bool answered;
    };
    std::vector<Asked> asked;
    for (const NameQuestion& question : questions) {
        const uint16_t id = NextTransactionId();
        asked.push_back({id, BuildNameQueryRequest(question.field, id), false});
    }
    std::vector<std::vector<uint32_t>> owners(questions.size());
    const auto open = [&](std::size_t q) {
        const auto by = questions[q].settledBy;
        return !asked[q].answered && !(by && *by < asked.size() && asked[*by].answered);
    };
    const auto send = [&] {
        bool sentAny = false;
        bool pace = false;  // a paced question came since the last send
        for (std::size_t q = 0; q < asked.size(); ++q) {
            pace = pace || questions[q].paced;
            if (!open(q)) {
                continue;
            }
            if (sentAny && pace) {
                Pause(kNbtDomainPaceMs);
            }
            SendTo(broadcasts, asked[q].request);
            sentAny = true;
            pace = false;
        }
    };
    Exchange(send, [&](std::span<const uint8_t> datagram, uint32_t) {
        const auto answer = ParseNameQueryResponse(datagram);
        if (!answer) {
            return false;
        }
        for (std::size_t q = 0; q < asked.size(); ++q) {
            if (asked[q].id != answer->transactionId || questions[q].field != answer->field ||
                !open(q)) {
                continue;
            }
            std::vector<uint32_t>& found = owners[q];
            for (uint32_t address : answer->addresses) {
                // The scan can use no more: a flood of claimed owners never grows the list
                // further.
                if (found.size() < static_cast<std::size_t>(kMaxNetbiosEntries) &&
                    OnLiveSubnet(address) &&
                    std::find(found.begin(), found.end(), address) == found.end()) {
                    found.push_back(address);
                }
            }
            asked[q].answered = questions[q].firstOnly && !found.empty();
        }
        for (std::size_t q = 0; q < asked.size(); ++q) {
            if (open(q)) {
                return false;
            }
        }
        return true;
    });
    socket_.Close();
    return owners;
}

std::map<uint32_t, NodeStatus> NbtClient::QueryNodeStatuses(std::span<const uint32_t> addresses) {
    std::vector<uint32_t> waiting;
    for (uint32_t address : addresses) {
        if (OnLiveSubnet(address) &&
            std::find(waiting.begin(), waiting.end(), address) == waiting.end()) {
            waiting.push_back(address);
        }
    }
    std::map<uint32_t, NodeStatus> statuses;
    if (waiting.empty() || !socket_.Open()) {
        socket_.Close();
        return statuses;
    }
    struct Asked {
        uint32_t address;
        uint16_t id;
        NameQueryRequest request;
    };
    std::vector<Asked> asked;
    for (uint32_t address : waiting) {
        const uint16_t id = NextTransactionId();
        asked.push_back({address, id, BuildNodeStatusRequest(id)});
    }
    const auto send = [&] {
        for (const Asked& host : asked) {
            socket_.Send(NameServiceAddress(host.address), host.request);
        }
    };
    Exchange(send, [&](std::span<const uint8_t> datagram, uint32_t sender) {
        const auto host = std::find_if(asked.begin(), asked.end(), [&](const Asked& a) {
            return a.address == sender && datagram.size() >= 2 && ReadUint16(datagram, 0) == a.id;
        });
        if (host == asked.end()) {
            return false;
        }
        if (auto status = ParseNodeStatusResponse(datagram)) {
            statuses.emplace(sender, std::move(*status));
            asked.erase(host);
        }
        return asked.empty();
    });
    socket_.Close();
    return statuses;
}

}  // namespace nodulex
