// Fakes of the daemon's platform parts, for the scan logic's unit tests.
#pragma once

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/icmp_echo.h"

namespace nodulex::fakes {

inline uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

inline InterfaceAddress Entry(const char* address, int16_t ifNumber, const char* netmask) {
    return {Ip(address), ifNumber, ntohl(Ip(netmask)), 0};
}

class FakeAddressTable : public AddressTable {
  public:
    std::vector<InterfaceAddress> entries;
    LocalMacs macs{};
    std::vector<InterfaceAddress> Read() override { return entries; }
    LocalMacs ReadLocalMacs() override { return macs; }
    std::optional<int> KernelIndex(int16_t ifNumber) override { return ifNumber + 100; }
};

// Hosts that answer ARP, by address, and entries an administrator set (gone once forgotten);
// records every request in order.
class FakeNeighbourCache : public NeighbourCache {
  public:
    std::map<uint32_t, MacAddress> hosts;
    std::map<uint32_t, NeighbourEntry> statics;
    std::vector<std::string> log;  // "forget a", "provoke a", "look a"
    std::function<void()> onProvoke;
    void Forget(int, uint32_t address) override {
        log.push_back("forget " + Text(address));
        statics.erase(address);
    }
    void Provoke(int, uint32_t address) override {
        log.push_back("provoke " + Text(address));
        if (onProvoke) {
            onProvoke();
        }
    }
    std::optional<NeighbourEntry> Look(int, uint32_t address) override {
        log.push_back("look " + Text(address));
        if (const auto set = statics.find(address); set != statics.end()) {
            return set->second;
        }
        const auto found = hosts.find(address);
        return found == hosts.end() ? std::nullopt
                                    : std::optional(NeighbourEntry{NUD_REACHABLE, found->second});
    }
    // The requests of one kind ("forget", "provoke", "look"), by address, in order.
    std::vector<std::string> Requests(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& line : log) {
            if (line.rfind(kind + " ", 0) == 0) {
                out.push_back(line.substr(kind.size() + 1));
            }
        }
        return out;
    }
    std::vector<std::string> Provoked() const { return Requests("provoke"); }
    static std::string Text(uint32_t address) {
        in_addr a{};
        a.s_addr = address;
        return inet_ntoa(a);
    }
};

// A raw socket whose incoming datagrams are made up per probe by `answer`.
class FakeIcmpSocket : public IcmpSocket {
  public:
    bool openable = true;
    int openError = EPERM;  // errno when not openable
    std::vector<uint32_t> sent;
    std::deque<std::vector<uint8_t>> queue;
    // Datagrams that arrive after a probe of `address`.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> answers;

    bool Open() override {
        if (!openable) {
            errno = openError;
        }
        return openable;
    }
    void Send(uint32_t address, std::span<const uint8_t>) override {
        sent.push_back(address);
        for (auto& d : answers[address]) {
            queue.push_back(d);
        }
    }
    int WaitReadable(int) override { return queue.empty() ? 0 : 1; }
    long Receive(std::span<uint8_t> buffer) override {
        if (queue.empty()) {
            return -1;
        }
        const auto d = queue.front();
        queue.pop_front();
        const std::size_t n = std::min(d.size(), buffer.size());
        std::copy_n(d.begin(), n, buffer.begin());
        return static_cast<long>(n);
    }
    void Close() override {}
};

// An IPv4 datagram carrying an ICMP message of `type` with our identifier and sequence.
inline std::vector<uint8_t> IcmpDatagram(uint32_t source, uint8_t type, bool ours = true) {
    std::vector<uint8_t> d(20 + 8, 0);
    d[0] = 0x45;
    d[9] = 1;  // ICMP
    std::memcpy(&d[12], &source, 4);
    d[20] = type;
    if (ours) {
        d[24] = 0x54;
        d[25] = 0x35;
        d[26] = 0x01;
        d[27] = 0x00;
    }
    return d;
}

class FakeResolver : public Resolver {
  public:
    std::map<uint32_t, std::string> names;
    int lookups = 0;
    std::optional<std::string> ReverseLookup(uint32_t address) override {
        ++lookups;
        const auto found = names.find(address);
        return found == names.end() ? std::nullopt : std::optional(found->second);
    }
};

class FakeScriptRunner : public ScriptRunner {
  public:
    std::vector<std::pair<std::string, std::string>> runs;
    std::vector<ScriptEnvironment> environments;  // of each run
    std::function<void()> onRun;
    using ScriptRunner::Run;
    void Run(const std::string& script, const std::string& argument,
             const ScriptEnvironment& environment) override {
        runs.emplace_back(script, argument);
        environments.push_back(environment);
        if (onRun) {
            onRun();
        }
    }
};

// A requester that answers with fixed names.
class FakeNetbios : public NetbiosPhase {
  public:
    bool present = false;
    std::vector<NetbiosEntry> answers;
    int udpAnswers = 0;
    bool ReadWorkstationInfo(const ScanSettings&) override { return present; }
    std::string LogonDomain() const override { return "SALES"; }
    std::string ComputerName() const override { return "SCANNER"; }
    int QueryNames(const ScanSettings&, ProbeAddresses&, NetbiosNameList& names,
                   int& udpCount) override {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            names.entries[i] = answers[i];
        }
        udpCount = udpAnswers;
        return static_cast<int>(answers.size());
    }
};

struct FakePlatform {
    FakeAddressTable addresses;
    FakeNeighbourCache neighbours;
    FakeIcmpSocket icmp;
    FakeResolver resolver;
    FakeScriptRunner script;
    FakeNetbios netbios;
    Platform platform{addresses, neighbours, icmp, resolver, script, netbios};
};

}  // namespace nodulex::fakes
