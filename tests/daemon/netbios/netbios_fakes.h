// Fakes of the NetBIOS layer's parts: a scripted UDP socket, a LAN requester with fixed
// answers, and NetBIOS devices that the tests fill.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/netbios/lan_requester.h"
#include "daemon/netbios/netbios_devices.h"
#include "daemon/netbios/udp_socket.h"

namespace nodulex::fakes {

// Returns the address in network byte order, so it compares directly with sin_addr.s_addr and with
// the senders in FakeUdpSocket::queue. Text that is no address gives INADDR_NONE, the same value
// as 255.255.255.255.
inline uint32_t Address(const char* dotted) {
    return inet_addr(dotted);
}

// Takes network byte order, as Address returns it. inet_ntoa writes into a static buffer that its
// next call overwrites, so the text is copied into a string at once.
inline std::string Dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

struct SentDatagram {
    std::string to;  // "a.b.c.d:port"
    std::vector<uint8_t> bytes;
    bool broadcast = false;  // SO_BROADCAST was on
};

// Datagrams arrive when the test queues them, or when `onSend` answers a request.
class FakeUdpSocket : public UdpSocket {
  public:
    bool openable = true;
    int opens = 0;
    int closes = 0;
    std::vector<SentDatagram> sent;
    std::vector<int> waits;                   // the time limit of every wait, in milliseconds
    std::vector<std::size_t> sentBeforeWait;  // how many datagrams had been sent at each wait
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> queue;  // sender, datagram
    // Runs inside Send, after the datagram is in `sent`. A handler that calls Deliver makes its
    // answer readable at the very next wait.
    std::function<void(const sockaddr_in&, const std::vector<uint8_t>&)> onSend;

    void Deliver(const char* sender, std::vector<uint8_t> datagram) {
        queue.emplace_back(Address(sender), std::move(datagram));
    }
    // Starts every socket with an empty queue and broadcast off, so a datagram delivered before
    // Open is lost; queue it from onSend instead. `opens` counts failed attempts too.
    bool Open() override {
        ++opens;
        open_ = openable;
        broadcast_ = false;
        queue.clear();
        return open_;
    }
    // Succeeds only on an open socket. The mode lasts until the next Open, which turns it off
    // again.
    bool EnableBroadcast() override {
        broadcast_ = open_;
        return open_;
    }
    // Records the destination port in host order and the broadcast mode as it stands at this
    // moment, so enabling broadcast after a send does not change the earlier record.
    void Send(const sockaddr_in& destination, std::span<const uint8_t> datagram) override {
        const std::vector<uint8_t> bytes(datagram.begin(), datagram.end());
        sent.push_back({Dotted(destination.sin_addr.s_addr) + ":" +
                            std::to_string(ntohs(destination.sin_port)),
                        bytes, broadcast_});
        if (onSend) {
            onSend(destination, bytes);
        }
    }
    // Returns at once instead of sleeping: 1 when a datagram is queued, 0 as for a timeout.
    // Logging sent.size() beside the time limit lets a test see how sends and waits interleave.
    int WaitReadable(int timeoutMs) override {
        waits.push_back(timeoutMs);
        sentBeforeWait.push_back(sent.size());
        return queue.empty() ? 0 : 1;
    }
    // Returns -1 when nothing is queued and 0 for an empty datagram, so the two can be told apart.
    // As with a real UDP read, one call consumes one datagram, and what does not fit the buffer is
    // lost.
    long Receive(std::span<uint8_t> buffer, uint32_t& sender) override {
        if (queue.empty()) {
            return -1;
        }
        // The pair is copied out, not bound by reference, because pop_front destroys the queue's
        // element.
        auto [from, datagram] = queue.front();
        queue.pop_front();
        sender = from;
        const std::size_t n = std::min(datagram.size(), buffer.size());
        std::copy_n(datagram.begin(), n, buffer.begin());
        return static_cast<long>(n);
    }
    void Close() override {
        ++closes;
        open_ = false;
        queue.clear();  // what nobody read is gone with the socket
    }

  private:
    bool open_ = false;
    bool broadcast_ = false;
};

// Answers by domain; every call is logged.
class FakeRequester : public LanRequester {
  public:
    bool present = true;
    WorkstationInfo info{"SCANNER", "SALES", ""};
    std::vector<std::string> sessions;
    // Domain controller result and name per domain; kNetNoDomainController when not listed.
    std::map<std::string, std::pair<int, std::string>> controllers;
    // Servers per domain; a domain not listed fails.
    std::map<std::string, std::vector<std::string>> servers;
    std::vector<std::string> log;

    // Logs the number of interfaces, not their addresses: one live interface gives "interfaces 1".
    void UseInterfaces(std::span<const InterfaceAddress> live) override {
        log.push_back("interfaces " + std::to_string(live.size()));
    }
    // Leaves `out` untouched when the requester is absent. This call adds no line to `log`.
    bool GetWorkstationInfo(WorkstationInfo& out) override {
        if (present) {
            out = info;
        }
        return present;
    }
    std::vector<std::string> EnumerateSessions() override {
        log.push_back("sessions");
        return sessions;
    }
    // Logs all domains on one line in the order given, for example "prepare SALES DEV".
    void PrepareDomains(std::span<const std::string> domains) override {
        std::string line = "prepare";
        for (const std::string& domain : domains) {
            line += " " + domain;
        }
        log.push_back(line);
    }
    // A listed domain hands out its name together with its result code, even when that code is a
    // failure; an unlisted one leaves `controller` as it was.
    int GetDomainControllerName(const std::string& domain, std::string& controller) override {
        log.push_back("dc " + domain);
        const auto found = controllers.find(domain);
        if (found == controllers.end()) {
            return kNetNoDomainController;
        }
        controller = found->second.second;
        return found->second.first;
    }
    // All or nothing: three servers with room for two give kNetMoreData and leave `out` unchanged,
    // while room for three returns the whole list.
    int EnumerateServers(const std::string& server, const std::string& domain, int room,
                         std::vector<std::string>& out) override {
        log.push_back("list " + domain + " at '" + server + "' room " + std::to_string(room));
        const auto found = servers.find(domain);
        if (found == servers.end()) {
            return kNetFailed;
        }
        if (found->second.size() > static_cast<std::size_t>(room)) {
            return kNetMoreData;
        }
        out = found->second;
        return kNetSuccess;
    }
};

// Devices the test lists; adapter status answers by adapter net name and queried name.
class FakeDevices : public NetbiosDevices {
  public:
    // An empty list means that there are no devices; nullopt makes Enumerate itself return no
    // value.
    std::optional<std::vector<NetbiosDevice>> devices = std::vector<NetbiosDevice>{};
    std::vector<std::string> unopenable;
    std::map<std::pair<std::string, std::string>, MacAddress> owners;  // (netName, name)
    std::vector<std::string> log;  // "open N", "status N NAME", "close N"

    std::optional<std::vector<NetbiosDevice>> Enumerate() override { return devices; }
    // The handle is the index of the new entry in handles_, so the first successful open gives 0.
    // A refused open is logged but takes no handle.
    std::optional<int> Open(const std::string& netName) override {
        log.push_back("open " + netName);
        if (std::find(unopenable.begin(), unopenable.end(), netName) != unopenable.end()) {
            return std::nullopt;
        }
        handles_.push_back(netName);
        return static_cast<int>(handles_.size() - 1);
    }
    // Logs the name with its padding but looks it up without, so `owners` is keyed by the bare
    // name. A handle that Open did not give out makes at() throw.
    std::optional<MacAddress> AdapterStatus(int handle, const NameField& callName) override {
        const std::string& netName = handles_.at(static_cast<std::size_t>(handle));
        const std::string called(callName.begin(), callName.end());
        log.push_back("status " + netName + " [" + called + "]");
        // For a field of blanks alone find_last_not_of returns npos, and adding 1 wraps to 0,
        // which gives an empty name.
        const auto name = called.substr(0, called.find_last_not_of(' ') + 1);
        const auto found = owners.find({netName, name});
        return found == owners.end() ? std::nullopt : std::optional(found->second);
    }
    // The entry stays in handles_, so later handles keep their index and a number is not given out
    // twice.
    void Close(int handle) override {
        log.push_back("close " + handles_.at(static_cast<std::size_t>(handle)));
    }

  private:
    std::vector<std::string> handles_;
};

}  // namespace nodulex::fakes
