// Fixed sizes and limits shared by the daemon and its three clients. Every buffer, table and
// loop bound that other programs or stored files rely on is named here once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

namespace nodulex {

inline constexpr char kProgramTitle[] = "Nodulex 2.8.0";  // banner, reports, probe payload
inline constexpr char kApplicationName[] = "Nodulex";     // profile application of every key

// Host table (daemon) and the viewer's row store.
inline constexpr int kMaxHostRows = 2048;
inline constexpr std::size_t kIpTextSize = 16;       // dotted IPv4, 15 characters + NUL
inline constexpr std::size_t kMacTextSize = 15;      // "xxxx-xxxx-xxxx" + NUL
inline constexpr std::size_t kHostNameSize = 64;     // reverse-DNS name, 63 characters + NUL
inline constexpr std::size_t kNetbiosNameSize = 17;  // NetBIOS name, 16 characters + NUL
inline constexpr int kMaxNetbiosEntries = 254;       // NetBIOS answers and server names per scan
inline constexpr std::size_t kServerNameSize = 16;   // server name slot, 15 characters + NUL
inline constexpr std::size_t kMacKeyLength = 7;      // "xxxx-xx": manufacturer key of a MAC text
inline constexpr char kSeparatorText[] = "------------";  // separator row's ip, mac, host name
// Reverse look-ups of one section's rows in flight at once. A resolver that never answers then
// costs a /24 about eight of its timeouts instead of one per row.
inline constexpr int kMaxLookupThreads = 32;
// What multicast DNS and DNS-SD tell of one host: services kept, and the bytes kept of each
// name (the mDNS name, a service's type and instance), cut at a character's boundary.
inline constexpr std::size_t kMaxHostServices = 32;
inline constexpr std::size_t kMaxDiscoveredNameBytes = 63;

// Settings record.
inline constexpr int kMaxInterfaces = 8;       // scanned LAN interfaces, numbered 0..7
inline constexpr int kMaxHostRanges = 3;       // host ranges per scanned interface
inline constexpr int kMaxPingRanges = 8;       // ICMP echo ranges
inline constexpr int kNetbiosAdapters = 8;     // NetBIOS adapter numbers 0..7
inline constexpr std::size_t kPathSize = 260;  // file name buffer, 259 characters + NUL
// Most bytes of a viewer's window position ("WinPos") that are copied or used; the viewer's own
// record is under 100 bytes.
inline constexpr std::size_t kMaxWindowPositionSize = 1024;

// NetBIOS over TCP/IP.
inline constexpr std::size_t kNetbiosNameFieldSize = 16;  // name field: 15 characters + suffix
inline constexpr std::size_t kMaxComputerNameLength = kServerNameSize - 1;  // computer, domain
inline constexpr std::size_t kNameQueryRequestSize = 50;   // NAME QUERY REQUEST, no scope
inline constexpr std::size_t kNameQueryReceiveSize = 768;  // buffer for one name query answer
inline constexpr std::size_t kMaxUdpDatagramSize = 65536;  // buffer that no datagram overflows
inline constexpr int kMaxChosenAdapters = 8;               // native adapters asked for status
inline constexpr int kNbtRetryCount = 3;         // sends of one requester query (RFC 1002)
inline constexpr int kNbtRetryIntervalMs = 250;  // wait for answers after each send
inline constexpr int kNbtDomainPaceMs = 5;  // between the broadcasts of two domains, one attempt

// Passwords and the wire.
inline constexpr std::size_t kPasswordSize = 17;       // daemon side: 16 characters + NUL
inline constexpr std::size_t kMaxPassword = 16;        // characters the daemon holds
inline constexpr std::size_t kMaxClientPassword = 15;  // characters a client lets the user type
inline constexpr std::size_t kCommandBlockSize = 20;   // command word + password + zeros
inline constexpr std::size_t kCommandWordLength = 3;   // "Get", "Put", "Run", "See"
inline constexpr std::size_t kChunkDataSize = 512;     // data bytes of a full chunk
inline constexpr int kChunkWaitMs = 3000;              // receiver's wait for each piece of data
inline constexpr int kChunkPauseMs = 10;               // receiver's pause before each chunk

// The daemon's two ports.
// Configuration port: connections whose command blocks are read at once, each on a thread of
// its own, so that a silent one holds up nobody; further ones wait in a listen queue as long.
inline constexpr int kMaxConfigConnections = 16;
inline constexpr int kConfigBacklog = kMaxConfigConnections;
// View port: connections waiting to be accepted. As deep as the system allows (the kernel clamps
// it to net.core.somaxconn), so that a crowd of clients connecting at once is queued, not dropped.
inline constexpr int kViewBacklog = SOMAXCONN;
// View-port connections served at once, each on a thread of its own; more are closed at once,
// so that a flood of connections can take neither all threads nor all descriptors of the daemon.
inline constexpr int kMaxViewConnections = 256;
// A client's time to send its command block after connecting. Clients send it right after the
// connection is made; staying below kChunkWaitMs lets a client queued behind a silent one on
// the configuration port still get its file within its own wait (docs/ports.md).
inline constexpr int kCommandWaitMs = 2000;
// A client's time to take each chunk of a file the daemon sends. The clients read every chunk
// as it comes, so one that takes nothing for twice their own wait for data has stopped reading;
// without a limit it would hold its thread, its descriptors and, on the configuration port, the
// port itself for as long as it stays connected.
inline constexpr int kSendWaitMs = 2 * kChunkWaitMs;
// The profile of an accepted "Put" must be in whole within this time and this size, or the
// transfer fails. A settings profile is under 3 KiB and comes in well under a second; without
// the limits a sender could keep its transfer, and the file it fills, going for hours.
inline constexpr std::chrono::milliseconds kPutDeadline{30000};
inline constexpr std::size_t kMaxPutBytes = 64 * 1024;
// A settings file in the readable form, comments included, is a few KiB; one longer than this
// is no settings file.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
// How long a "Get" waits at most for the "Put"s whose files are coming in: a client that sends
// settings and fetches them back at once gets what it sent, and a "Put" that trickles delays a
// "Get" by no more than this, well within the clients' wait for data (kChunkWaitMs).
inline constexpr std::chrono::milliseconds kGetWaitForPuts{1000};

// Manufacturer list "oui.lst".
inline constexpr std::size_t kOuiSlotSize = 128;     // one line as read by a 128-byte line reader
inline constexpr std::size_t kOuiChunkLength = 127;  // characters per read, line end included
inline constexpr int kMaxOuiEntries = 1 << 20;  // entries kept (128 MiB); the registry has ~33,000
// Its refinement "oui-blocks.lst": the 28-bit (MA-M) and 36-bit (MA-S, IAB) blocks that the
// registry hands out inside some 24-bit prefixes, keyed by the MAC text's first 8 or 11 characters.
inline constexpr std::size_t kOuiMediumBlockKeyLength = 8;  // "xxxx-xxx": 7 hex digits, 28 bits
inline constexpr std::size_t kOuiSmallBlockKeyLength = 11;  // "xxxx-xxxx-x": 9 hex digits, 36 bits
// Chunks of kOuiChunkLength characters read (8 MiB); the registries have ~14,000 blocks.
inline constexpr int kMaxOuiBlockLines = 1 << 16;

// Web gateway form.
inline constexpr std::size_t kMaxRequestBody = 127;  // body characters read (a 128-byte buffer)
inline constexpr std::size_t kMaxFormAddress = 15;   // "ParmIP": dotted address or host name
inline constexpr std::size_t kMaxFormPort = 5;       // "ParmPort": decimal digits

// Text shown on reports.
inline constexpr std::size_t kNetworkLineSize = 256;  // network line, 255 characters + NUL
inline constexpr std::size_t kTimeTextSize = 32;      // formatted time, 31 characters + NUL
inline constexpr std::size_t kLogNameSize = 32;       // name of the newest per-scan log

// The result viewer.
inline constexpr std::size_t kStatusTextLength = 127;  // status line: line 1 of a result, cut

}  // namespace nodulex
