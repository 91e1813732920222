// The machine's NetBIOS devices: what the scan chooses its adapters from, and the adapter
// status request on a chosen native adapter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/netbios/name_query.h"
#include "daemon/platform/address_table.h"

namespace nodulex {

inline constexpr char kNativeNetbiosDriver[] = "NETBEUI$";  // NetBIOS right on a LAN adapter
inline constexpr char kTcpNetbiosDriver[] = "TCPBEUI$";     // NetBIOS over TCP/IP

struct NetbiosDevice {
    std::string netName;     // the name the device is opened under, at most 16 characters
    std::string driverName;  // kNativeNetbiosDriver, kTcpNetbiosDriver, ...
    int lana = 0;            // adapter number
};

class NetbiosDevices {
  public:
    virtual ~NetbiosDevices() = default;
    // The devices in the order the system lists them; std::nullopt when they cannot be listed.
    virtual std::optional<std::vector<NetbiosDevice>> Enumerate() = 0;
    // A handle for asking on the device; std::nullopt when it cannot be opened.
    virtual std::optional<int> Open(const std::string& netName) = 0;
    // The adapter address of the host that owns `callName`, asked on an open device;
    // std::nullopt when nobody answers.
    virtual std::optional<MacAddress> AdapterStatus(int handle, const NameField& callName) = 0;
    virtual void Close(int handle) = 0;
};

// Linux: one "TCPBEUI$" device per LAN interface number (0..7) that holds an IPv4 address, its
// adapter number being the interface number, in ascending order. There is no native NetBIOS on
// Linux, so no device can be opened for adapter status.
class TcpbeuiDevices : public NetbiosDevices {
  public:
    explicit TcpbeuiDevices(AddressTable& addresses) : addresses_(addresses) {}
    std::optional<std::vector<NetbiosDevice>> Enumerate() override;
    std::optional<int> Open(const std::string&) override { return std::nullopt; }
    std::optional<MacAddress> AdapterStatus(int, const NameField&) override { return std::nullopt; }
    void Close(int) override {}

  private:
    AddressTable& addresses_;
};

}  // namespace nodulex
