/*
 * Keeps scans in a file, oldest first, until they are removed by number. Append encodes a scan and
 * writes it as a frame of length, CRC-32 and payload; Front reads the oldest back, and Remove
 * takes out the scans up to a number. A scan leaves by a mark appended behind the frames, and
 * Compact later copies what is live into a new file. The deque of entries holds offsets and sizes
 * but no scans, and Load rebuilds it by walking the frames. The public operations take the mutex,
 * and the helpers they share expect it to be held.
 */
#include "history/scan_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/own_file.h"

namespace nodulex::history {

namespace {

// All four headers have the same length, 21 bytes, which lets Load replace an older one in place
// without moving a frame.
constexpr std::string_view kSpoolHeader = "Nodulex scan spool 4\n";
// Spools of the versions before: version 1's scans lack the answers, areas and address states,
// version 2's the watch and the DHCP names, version 3's what multicast DNS and the IPv6
// neighbours told. They are read, and what is appended to them is of this version.
constexpr std::string_view kSpoolHeaderVersion1 = "Nodulex scan spool 1\n";
constexpr std::string_view kSpoolHeaderVersion2 = "Nodulex scan spool 2\n";
constexpr std::string_view kSpoolHeaderVersion3 = "Nodulex scan spool 3\n";
constexpr std::string_view kSpoolHeaderStart = "Nodulex scan spool ";
constexpr mode_t kSpoolMode = 0600;           // the scans hold the LAN's inventory
constexpr std::size_t kFrameHeaderBytes = 8;  // the payload's length and CRC-32

// A payload's first byte.
constexpr std::uint8_t kScanPayloadVersion1 = 1;
// These bytes do not equal the version, since 2 marks scans as gone: a scan of version 2 starts
// with 3 and one of version 4 with 5. Each frame names its own layout, so one file may mix
// versions.
constexpr std::uint8_t kGonePayload = 2;  // every scan up to the number has left the spool
constexpr std::uint8_t kScanPayloadVersion2 = 3;
constexpr std::uint8_t kScanPayloadVersion3 = 4;
constexpr std::uint8_t kScanPayload = 5;
constexpr std::size_t kGonePayloadBytes = 1 + 8;

// A scan payload's flags.
constexpr std::uint8_t kDerivedFlag = 1;
constexpr std::uint8_t kToldFlag = 2;
constexpr std::uint8_t kTriedFlag = 4;
constexpr std::uint8_t kKnownFlags = kDerivedFlag | kToldFlag | kTriedFlag;

// The fewest bytes an element of a list takes, so that a count read from the file is checked
// against what is left before anything is made of it.
constexpr std::size_t kTextBytes = 4;
constexpr std::size_t kCountBytes = 4;
// The sums take every text and list as empty: 4 + 4 + 5 * 4 = 28 bytes here, 32 with the answers'
// count, 40 with two more texts and 56 with a Discovery. A field added to the format needs its
// bytes added here under a new version. Too large a value would make Count refuse valid lists.
constexpr std::size_t kRowBytesVersion1 = 4 + 4 + 5 * kTextBytes;
constexpr std::size_t kRowBytesVersion2 = kRowBytesVersion1 + kCountBytes;
constexpr std::size_t kRowBytesVersion3 = kRowBytesVersion2 + 2 * kTextBytes;
// A Discovery: its name and kind, and the counts of its services and addresses.
constexpr std::size_t kDiscoveryBytes = 2 * kTextBytes + 2 * kCountBytes;
constexpr std::size_t kServiceBytes = 2 * kTextBytes;
constexpr std::size_t kRowBytes = kRowBytesVersion3 + kDiscoveryBytes;
constexpr std::size_t kChangeBytesVersion1 = 11 * kTextBytes;
constexpr std::size_t kChangeBytesVersion3 = kChangeBytesVersion1 + kCountBytes;
constexpr std::size_t kChangeBytes = kChangeBytesVersion3 + 2 * kTextBytes;
constexpr std::size_t kHostBytesVersion2 = 6 * kTextBytes + 8 + 8 + 4 + 1 + 1;
constexpr std::size_t kHostBytesVersion3 = kHostBytesVersion2 + 2 * kTextBytes;
constexpr std::size_t kHostBytes = kHostBytesVersion3 + kDiscoveryBytes;
constexpr std::size_t kAddressBytesVersion1 = 2 * kTextBytes + 8;
constexpr std::size_t kAddressBytes = kAddressBytesVersion1 + kCountBytes + kTextBytes + 4;
constexpr std::size_t kAnswerBytes = 2 * kTextBytes;
constexpr std::size_t kAreaBytes = 2 * kTextBytes + kCountBytes;
constexpr std::size_t kSpanBytes = 4 + 4;

// Builds the reflected CRC-32 table at compile time: each entry is the remainder of one byte after
// eight shifts, with the polynomial folded in whenever the bit shifted out is 1.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Builds a payload byte by byte, lowest byte first whatever the machine's own order:
// U32(0x01020304) gives 04 03 02 01. Signed values go through the unsigned type of the same width,
// and a text is its length in four bytes followed by its bytes.
class Writer {
  public:
    void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
    void Text(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        out_.append(text);
    }
    std::string& out() { return out_; }

  private:
    std::string out_;
};

// Reads what Writer wrote; once anything is missing or beyond its limit, every further read
// fails too.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && in_.empty(); }

    std::uint8_t U8() {
        // A failed read yields 0 and leaves ok_ false, so callers can read a run of fields and
        // check once at the end.
        if (!Need(1)) {
            return 0;
        }
        const auto v = static_cast<std::uint8_t>(in_[0]);
        in_.remove_prefix(1);
        return v;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(U8()) << (8 * i);
        }
        return v;
    }
    std::uint64_t U64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(U8()) << (8 * i);
        }
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    std::string Text() {
        const std::uint32_t size = U32();
        if (size > kMostSpoolTextBytes || !Need(size)) {
            ok_ = false;
            return {};
        }
        std::string text(in_.substr(0, size));
        in_.remove_prefix(size);
        return text;
    }
    // A list's length, no more than the bytes left hold.
    std::size_t Count(std::size_t elementBytes) {
        const std::uint32_t count = U32();
        // Dividing avoids an overflow of count * elementBytes. With 120 bytes left and rows of at
        // least 56, a count of 2 passes and 3 fails, before a loop has made any element.
        if (count > in_.size() / elementBytes) {
            ok_ = false;
            return 0;
        }
        return count;
    }
    bool Flag() {
        const std::uint8_t v = U8();
        if (v > 1) {
            ok_ = false;
        }
        return v == 1;
    }

  private:
    bool Need(std::size_t bytes) {
        if (!ok_ || in_.size() < bytes) {
            ok_ = false;
        }
        return ok_;
    }
    std::string_view in_;
    bool ok_ = true;
};

void PutAnswers(Writer& w, const std::vector<Answer>& answers) {
    w.U32(static_cast<std::uint32_t>(answers.size()));
    for (const Answer& answer : answers) {
        w.Text(answer.mac);
        w.Text(answer.vendor);
    }
}

std::vector<Answer> GetAnswers(Reader& r) {
    std::vector<Answer> answers;
    const std::size_t count = r.Count(kAnswerBytes);
    for (std::size_t i = 0; i < count && r.ok(); ++i) {
        Answer answer;
        answer.mac = r.Text();
        answer.vendor = r.Text();
        answers.push_back(std::move(answer));
    }
    return answers;
}

// The order of the fields is the format: GetDiscovery reads them in exactly this order, so a
// change to one needs the other changed and a new version.
void PutDiscovery(Writer& w, const Discovery& d) {
    w.Text(d.mdnsName);
    w.U32(static_cast<std::uint32_t>(d.services.size()));
    for (const Service& service : d.services) {
        w.Text(service.type);
        w.Text(service.instance);
    }
    w.Text(d.kind);
    w.U32(static_cast<std::uint32_t>(d.ipv6.size()));
    for (const std::string& address : d.ipv6) {
        w.Text(address);
    }
}

Discovery GetDiscovery(Reader& r) {
    Discovery d;
    d.mdnsName = r.Text();
    const std::size_t services = r.Count(kServiceBytes);
    for (std::size_t i = 0; i < services && r.ok(); ++i) {
        Service service;
        service.type = r.Text();
        service.instance = r.Text();
        d.services.push_back(std::move(service));
    }
    d.kind = r.Text();
    const std::size_t addresses = r.Count(kTextBytes);
    for (std::size_t i = 0; i < addresses && r.ok(); ++i) {
        d.ipv6.push_back(r.Text());
    }
    return d;
}

void PutChange(Writer& w, const Change& c) {
    // The kind is stored by name, so the file does not depend on the enum's numeric values.
    w.Text(ChangeKindName(c.kind));
    for (const std::string* field :
         {&c.identity, &c.mac, &c.ip, &c.vendor, &c.netbiosName, &c.hostName, &c.oldMac, &c.oldIp,
          &c.oldNetbiosName, &c.oldHostName}) {
        w.Text(*field);
    }
    PutAnswers(w, c.answers);
    w.Text(c.mdnsName);
    w.Text(c.oldMdnsName);
}

// Fields that came with a later version are read when `version` has them and keep their defaults
// otherwise. An unknown kind gives nullopt, but the fields after it are still read first.
std::optional<Change> GetChange(Reader& r, int version) {
    const std::optional<ChangeKind> kind = ChangeKindFromName(r.Text());
    Change c;
    for (std::string* field : {&c.identity, &c.mac, &c.ip, &c.vendor, &c.netbiosName, &c.hostName,
                               &c.oldMac, &c.oldIp, &c.oldNetbiosName, &c.oldHostName}) {
        *field = r.Text();
    }
    if (version >= 2) {
        c.answers = GetAnswers(r);
    }
    if (version >= 4) {
        c.mdnsName = r.Text();
        c.oldMdnsName = r.Text();
    }
    if (!kind) {
        return std::nullopt;
    }
    c.kind = *kind;
    return c;
}

void PutHost(Writer& w, const HostState& h) {
    for (const std::string* field :
         {&h.identity, &h.mac, &h.ip, &h.vendor, &h.netbiosName, &h.hostName}) {
        w.Text(*field);
    }
    w.I64(h.firstSeen);
    w.I64(h.lastSeen);
    w.I32(h.missedScans);
    w.U8(h.gone ? 1 : 0);
    w.U8(h.random ? 1 : 0);
    w.Text(h.dhcpName);
    w.Text(h.vendorClass);
    PutDiscovery(w, h.discovery);
}

// Needs the scan's version, as older hosts end sooner: version 2 after `random`, version 3 after
// the vendor class. Reading on would take the next host's bytes for the missing fields.
HostState GetHost(Reader& r, int version) {
    HostState h;
    for (std::string* field :
         {&h.identity, &h.mac, &h.ip, &h.vendor, &h.netbiosName, &h.hostName}) {
        *field = r.Text();
    }
    h.firstSeen = r.I64();
    h.lastSeen = r.I64();
    h.missedScans = r.I32();
    h.gone = r.Flag();
    h.random = r.Flag();
    if (version >= 3) {
        h.dhcpName = r.Text();
        h.vendorClass = r.Text();
    }
    if (version >= 4) {
        h.discovery = GetDiscovery(r);
    }
    return h;
}

std::string Frame(const std::string& payload) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(payload.size()));
    w.U32(Crc32(payload));
    w.out() += payload;
    return std::move(w.out());
}

// Marks that all scans up to `number` have left: 9 bytes of payload, 17 with the frame header. It
// is appended, so the frames it speaks of need no change.
std::string GoneFrame(ScanSpool::Number number) {
    Writer w;
    w.U8(kGonePayload);
    w.U64(number);
    return Frame(w.out());
}

std::uint32_t LittleEndian32(const char* bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast goes through unsigned char, as a plain char may be signed: 0x80 would widen to
        // 0xffffff80 and spoil the upper bytes.
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return v;
}

std::string SystemError(const char* doing) {
    return std::string(doing) + ": " + std::strerror(errno);
}

// Reads `size` bytes at `offset`; false when the file holds fewer.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::string& bytes) {
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                // A write of 0 bytes sets no errno, so one is given for the message SystemError
                // makes.
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Makes a name made or renamed in the folder of `path` durable; best effort, the file itself
// is.
void SyncFolderOf(const std::string& path) {
    // "/a" gives "/", "a/b" gives "a" and a bare name gives ".". Syncing a file need not cover its
    // directory entry, which is why the folder is synced on its own.
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Opens `path` for reading and writing, never through a link, never blocking on a FIFO; only a
// regular file of one name is taken. -1 with errno ENOENT when there is nothing at the name.
int OpenRegular(const std::string& path, int flags, std::string& error) {
    std::string refusal;
    const int fd = OpenOwnFile(path, O_RDWR | flags, refusal, kSpoolMode);
    if (fd < 0) {
        error = refusal.empty() ? SystemError("cannot open") : "it " + refusal + ": left alone";
        return -1;
    }
    return fd;
}

}  // namespace

bool SpooledScan::operator==(const SpooledScan& other) const {
    auto same = [](const ScanRecord& a, const ScanRecord& b) {
        if (a.site != b.site || a.started != b.started || a.ended != b.ended ||
            a.networkLine != b.networkLine || a.rows.size() != b.rows.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            const ScanRow& x = a.rows[i];
            const ScanRow& y = b.rows[i];
            if (x.rowNumber != y.rowNumber || x.section != y.section || x.ip != y.ip ||
                x.mac != y.mac || x.vendor != y.vendor || x.netbiosName != y.netbiosName ||
                x.hostName != y.hostName || x.alsoAnswered != y.alsoAnswered ||
                x.dhcpName != y.dhcpName || x.vendorClass != y.vendorClass ||
                x.discovery != y.discovery) {
                return false;
            }
        }
        return a.areas == b.areas && a.clockStepped == b.clockStepped && a.watch == b.watch;
    };
    if (!same(scan, other.scan) || told != other.told || tried != other.tried ||
        derivation.has_value() != other.derivation.has_value()) {
        return false;
    }
    return !derivation || (derivation->changes == other.derivation->changes &&
                           derivation->hosts == other.derivation->hosts &&
                           derivation->addresses == other.derivation->addresses &&
                           derivation->scanStart == other.derivation->scanStart &&
                           derivation->historyTime == other.derivation->historyTime &&
                           derivation->lastStep == other.derivation->lastStep &&
                           derivation->quiet == other.derivation->quiet);
}

// The common CRC-32, with all bits set at the start and inverted at the end: "123456789" gives
// 0xcbf43926, and an empty input gives 0.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (const char b : bytes) {
        c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

std::string EncodeSpooledScan(std::uint64_t number, const SpooledScan& s) {
    Writer w;
    w.U8(kScanPayload);
    // The number is inside the payload, so the checksum covers it and Front can tell whether it
    // read the entry it meant to.
    w.U64(number);
    w.U8(static_cast<std::uint8_t>((s.derivation ? kDerivedFlag : 0) | (s.told ? kToldFlag : 0) |
                                   (s.tried ? kTriedFlag : 0)));
    w.Text(s.scan.site);
    w.I64(s.scan.started);
    w.I64(s.scan.ended);
    w.Text(s.scan.networkLine);
    w.U32(static_cast<std::uint32_t>(s.scan.rows.size()));
    for (const ScanRow& row : s.scan.rows) {
        w.I32(row.rowNumber);
        w.I32(row.section);
        for (const std::string* field :
             {&row.ip, &row.mac, &row.vendor, &row.netbiosName, &row.hostName}) {
            w.Text(*field);
        }
        PutAnswers(w, row.alsoAnswered);
        w.Text(row.dhcpName);
        w.Text(row.vendorClass);
        PutDiscovery(w, row.discovery);
    }
    w.U32(static_cast<std::uint32_t>(s.scan.areas.size()));
    for (const SweptArea& area : s.scan.areas) {
        w.Text(area.where);
        w.Text(area.failure);
        w.U32(static_cast<std::uint32_t>(area.spans.size()));
        for (const auto& [first, last] : area.spans) {
            w.U32(first);
            w.U32(last);
        }
    }
    w.U8(s.scan.clockStepped ? 1 : 0);
    w.U8(s.scan.watch ? 1 : 0);
    if (s.derivation) {
        const Derivation& d = *s.derivation;
        w.U32(static_cast<std::uint32_t>(d.changes.size()));
        for (const Change& c : d.changes) {
            PutChange(w, c);
        }
        w.U32(static_cast<std::uint32_t>(d.hosts.size()));
        for (const HostState& h : d.hosts) {
            PutHost(w, h);
        }
        w.U32(static_cast<std::uint32_t>(d.addresses.size()));
        for (const auto& [ip, address] : d.addresses) {
            w.Text(ip);
            w.Text(address.mac);
            w.I64(address.since);
            w.U32(static_cast<std::uint32_t>(address.conflict.size()));
            for (const std::string& mac : address.conflict) {
                w.Text(mac);
            }
            w.Text(address.formerMac);
            w.I32(address.steadyScans);
        }
        w.I64(d.scanStart);
        w.I64(d.historyTime);
        w.I64(d.lastStep);
        w.U8(d.quiet ? 1 : 0);
    }
    return std::move(w.out());
}

// Decodes a scan of any of the four versions, and returns nullopt for another payload type, an
// unknown flag, an unknown change kind, a failed read or bytes left over. `number` may have been
// set even then, so it counts just together with a result.
std::optional<SpooledScan> DecodeSpooledScan(std::string_view payload, std::uint64_t& number) {
    Reader r(payload);
    const std::uint8_t type = r.U8();
    if (type != kScanPayload && type != kScanPayloadVersion3 && type != kScanPayloadVersion2 &&
        type != kScanPayloadVersion1) {
        return std::nullopt;
    }
    const int version = type == kScanPayloadVersion1   ? 1
                        : type == kScanPayloadVersion2 ? 2
                        : type == kScanPayloadVersion3 ? 3
                                                       : 4;
    const bool version1 = version == 1;
    number = r.U64();
    const std::uint8_t flags = r.U8();
    if ((flags & ~kKnownFlags) != 0) {
        return std::nullopt;
    }
    SpooledScan s;
    s.told = (flags & kToldFlag) != 0;
    s.tried = (flags & kTriedFlag) != 0;
    s.scan.site = r.Text();
    s.scan.started = r.I64();
    s.scan.ended = r.I64();
    s.scan.networkLine = r.Text();
    const std::size_t rows = r.Count(version1       ? kRowBytesVersion1
                                     : version == 2 ? kRowBytesVersion2
                                     : version == 3 ? kRowBytesVersion3
                                                    : kRowBytes);
    for (std::size_t i = 0; i < rows && r.ok(); ++i) {
        ScanRow row;
        row.rowNumber = r.I32();
        row.section = r.I32();
        for (std::string* field :
             {&row.ip, &row.mac, &row.vendor, &row.netbiosName, &row.hostName}) {
            *field = r.Text();
        }
        if (!version1) {
            row.alsoAnswered = GetAnswers(r);
        }
        if (version >= 3) {
            row.dhcpName = r.Text();
            row.vendorClass = r.Text();
        }
        if (version >= 4) {
            row.discovery = GetDiscovery(r);
        }
        s.scan.rows.push_back(std::move(row));
    }
    if (!version1) {
        const std::size_t areas = r.Count(kAreaBytes);
        for (std::size_t i = 0; i < areas && r.ok(); ++i) {
            SweptArea area;
            area.where = r.Text();
            area.failure = r.Text();
            const std::size_t spans = r.Count(kSpanBytes);
            for (std::size_t j = 0; j < spans && r.ok(); ++j) {
                // Read into a variable first, since the order in which the arguments of one call
                // are evaluated is not fixed and the two ends could be swapped.
                const std::uint32_t first = r.U32();
                area.spans.emplace_back(first, r.U32());
            }
            s.scan.areas.push_back(std::move(area));
        }
        s.scan.clockStepped = r.Flag();
    }
    if (version >= 3) {
        s.scan.watch = r.Flag();
    }
    if ((flags & kDerivedFlag) != 0) {
        Derivation d;
        const std::size_t changes = r.Count(version1      ? kChangeBytesVersion1
                                            : version < 4 ? kChangeBytesVersion3
                                                          : kChangeBytes);
        for (std::size_t i = 0; i < changes && r.ok(); ++i) {
            std::optional<Change> c = GetChange(r, version);
            if (!c) {
                return std::nullopt;
            }
            d.changes.push_back(std::move(*c));
        }
        const std::size_t hosts = r.Count(version < 3    ? kHostBytesVersion2
                                          : version == 3 ? kHostBytesVersion3
                                                         : kHostBytes);
        for (std::size_t i = 0; i < hosts && r.ok(); ++i) {
            d.hosts.push_back(GetHost(r, version));
        }
        const std::size_t addresses = r.Count(version1 ? kAddressBytesVersion1 : kAddressBytes);
        for (std::size_t i = 0; i < addresses && r.ok(); ++i) {
            std::string ip = r.Text();
            AddressState address;
            address.mac = r.Text();
            address.since = r.I64();
            if (!version1) {
                const std::size_t macs = r.Count(kTextBytes);
                for (std::size_t j = 0; j < macs && r.ok(); ++j) {
                    address.conflict.push_back(r.Text());
                }
                address.formerMac = r.Text();
                address.steadyScans = r.I32();
            }
            d.addresses.emplace_back(std::move(ip), std::move(address));
        }
        // A scan of the version before: its start, and the history's time unknown.
        d.scanStart = version1 ? s.scan.started : r.I64();
        d.historyTime = version1 ? 0 : r.I64();
        d.lastStep = version1 ? 0 : r.I64();
        // The version is tested first, so that no byte is taken from an older scan, which has no
        // such flag.
        d.quiet = version >= 3 && r.Flag();
        s.derivation = std::move(d);
    }
    // One check for all the reads above: AtEnd() is false after a failed read and also when bytes
    // remain.
    if (!r.AtEnd()) {
        return std::nullopt;
    }
    return s;
}

ScanSpool::ScanSpool(std::string path, Limits limits, HistoryLog& log)
    : path_(std::move(path)), limits_(limits), log_(log) {}

ScanSpool::~ScanSpool() {
    Close();
}

bool ScanSpool::Open(std::string& error) {
    std::lock_guard lock(mutex_);
    return OpenLocked(error);
}

// Loads the file once; after that loaded_ makes it return at once, also while no file exists.
// After a failure loaded_ stays false, so the next call tries again.
bool ScanSpool::OpenLocked(std::string& error) {
    if (loaded_) {
        return true;
    }
    // What a kill during a copy left; the spool itself is whole.
    std::remove((path_ + kSpoolTemporarySuffix).c_str());
    fd_ = OpenRegular(path_, 0, error);
    if (fd_ < 0) {
        if (errno != ENOENT) {
            return false;
        }
        error.clear();
        loaded_ = true;  // nothing spooled; the file is made with the first scan
        return true;
    }
    if (!Load(error)) {
        Close();
        // Load may have failed after taking in some entries. They are dropped, or the next attempt
        // would add them a second time.
        while (!entries_.empty()) {
            DropFront();
        }
        Counted();
        return false;
    }
    loaded_ = true;
    // Nothing live is left, for instance when a gone mark was written but the file not yet
    // removed. next_ keeps its value, so the numbers go on from there.
    if (entries_.empty()) {
        Close();
        unlink(path_.c_str());
    }
    Counted();
    return true;
}

// Rebuilds entries_, next_ and end_ from the file. It walks the frames until the end or the first
// bad one, and cuts the file there. False means that the file could not be used, and the caller
// has to undo the entries taken in.
bool ScanSpool::Load(std::string& error) {
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        error = SystemError("cannot read");
        return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::string header;
    const std::size_t headerRead =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kSpoolHeader.size()));
    if (!ReadAt(fd_, 0, headerRead, header)) {
        error = SystemError("cannot read");
        return false;
    }
    if (header == kSpoolHeaderVersion1 || header == kSpoolHeaderVersion2 ||
        header == kSpoolHeaderVersion3) {
        // Read as it is; the frames appended from now on are of this version.
        if (!WriteAll(fd_, 0, kSpoolHeader) || fdatasync(fd_) != 0) {
            error = SystemError("cannot write");
            return false;
        }
    } else if (header != kSpoolHeader) {
        if (size < kSpoolHeader.size() && kSpoolHeader.starts_with(header)) {
            // Cut short as it was made: nothing was ever spooled in it.
            entries_.clear();
            return true;
        }
        error = header.starts_with(kSpoolHeaderStart)
                    ? "it is a spool of another version of the program: left alone"
                    : "it is no spool of scans: left alone";
        return false;
    }
    std::uint64_t at = kSpoolHeader.size();
    std::string frameHeader;
    std::string payload;
    std::string damage;
    Number last = 0;
    while (at < size) {
        // Checked before the subtraction in the length test below, which would wrap around if
        // fewer than 8 bytes were left.
        if (size - at < kFrameHeaderBytes || !ReadAt(fd_, at, kFrameHeaderBytes, frameHeader)) {
            damage = "a frame cut short";
            break;
        }
        const std::uint32_t length = LittleEndian32(frameHeader.data());
        const std::uint32_t crc = LittleEndian32(frameHeader.data() + 4);
        if (length == 0 || length > kMostSpoolFrameBytes ||
            length > size - at - kFrameHeaderBytes) {
            damage = "a frame cut short or of an impossible length";
            break;
        }
        if (!ReadAt(fd_, at + kFrameHeaderBytes, length, payload)) {
            damage = "a frame that cannot be read";
            break;
        }
        if (Crc32(payload) != crc) {
            damage = "a frame whose checksum fails";
            break;
        }
        const std::uint64_t bytes = kFrameHeaderBytes + length;
        if (static_cast<std::uint8_t>(payload[0]) == kGonePayload &&
            payload.size() == kGonePayloadBytes) {
            Reader r(std::string_view(payload).substr(1));
            const Number gone = r.U64();
            // A mark is appended after the scans it covers, so they are at the front by now: with
            // 4, 5 and 6 read, a mark of 5 leaves 6.
            while (!entries_.empty() && entries_.front().number <= gone) {
                DropFront();
            }
            last = std::max(last, gone);
        } else {
            Number number = 0;
            const std::optional<SpooledScan> scan = DecodeSpooledScan(payload, number);
            // Numbers have to rise through the file, since dropping from the front by number
            // relies on that order. As `last` starts at 0, a scan numbered 0 is refused too.
            if (!scan || number <= last) {
                damage = "a frame that holds no scan of this format";
                break;
            }
            PushBack({number, at, bytes, scan->derivation.has_value()});
            last = number;
        }
        at += bytes;
    }
    next_ = last + 1;
    end_ = at;
    if (!damage.empty()) {
        // Everything from the first bad frame on goes, including whole frames behind it: of 1000
        // bytes with a bad frame at 900, the last 100 are cut. New frames then start at a boundary
        // the next Load can follow.
        const std::uint64_t cut = size - at;
        if (ftruncate(fd_, static_cast<off_t>(at)) != 0 || fdatasync(fd_) != 0) {
            error = SystemError("cannot cut off its damaged end");
            return false;
        }
        log_.Say(path_ + ": its last " + std::to_string(cut) + " bytes were cut off (" + damage +
                 ": the daemon was stopped while writing it, or the file was damaged)");
    }
    return true;
}

// O_EXCL refuses a file that has appeared at the name since, instead of writing over it. When the
// header cannot be written the new file is taken away again, so that the next Append can create
// it.
bool ScanSpool::CreateLocked(std::string& error) {
    fd_ = OpenRegular(path_, O_CREAT | O_EXCL, error);
    if (fd_ < 0) {
        return false;
    }
    if (!WriteAll(fd_, 0, kSpoolHeader) || fdatasync(fd_) != 0) {
        error = SystemError("cannot write");
        Close();
        unlink(path_.c_str());
        return false;
    }
    SyncFolderOf(path_);
    end_ = kSpoolHeader.size();
    return true;
}

// Writes and syncs, but leaves end_ to the caller, which advances it after success. After a
// failure end_ still names the old end, so the next write goes to the same place. `error` is made
// before ftruncate, which may change errno.
bool ScanSpool::WriteAt(std::uint64_t offset, const std::string& bytes, std::string& error) {
    if (!WriteAll(fd_, offset, bytes) || fdatasync(fd_) != 0) {
        error = SystemError("cannot write");
        // A part written would be cut off at the next start anyway; the next frame goes here.
        if (ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
            // it stays until it is written over
        }
        return false;
    }
    return true;
}

// A scan too large for the limits by itself is turned away before anything is written, and counted
// in `dropped` with no error. Otherwise the file is written first, and entries_ and next_ change
// after that, so a failed write leaves them as they were.
ScanSpool::Appended ScanSpool::Append(const SpooledScan& scan) {
    std::lock_guard lock(mutex_);
    Appended result;
    if (!OpenLocked(result.error)) {
        return result;
    }
    const std::string payload = EncodeSpooledScan(next_, scan);
    const std::uint64_t bytes = kFrameHeaderBytes + payload.size();
    if (payload.size() > kMostSpoolFrameBytes || bytes > limits_.mostBytes ||
        limits_.mostScans == 0) {
        result.dropped = 1;  // it alone is beyond the limits
        return result;
    }
    // The oldest give way, so that the scan fits.
    std::size_t drop = 0;
    std::uint64_t freed = 0;
    // The + 1 counts the new scan: with 3 entries and a limit of 3, 4 > 3 drops one, and then 3 is
    // within it. The byte limit is met the same way, by taking `freed` off liveBytes_.
    while (drop < entries_.size() && (entries_.size() - drop + 1 > limits_.mostScans ||
                                      liveBytes_ - freed + bytes > limits_.mostBytes)) {
        freed += entries_[drop].bytes;
        ++drop;
    }
    // One mark covers all the dropped scans, as it names the highest of them. It goes out in the
    // same write as the new scan and stands before it, so Load drops the old ones before it comes
    // to the new one.
    std::string out = drop > 0 ? GoneFrame(entries_[drop - 1].number) : std::string();
    // This has to come before the offset is worked out, since making the file sets end_ to just
    // behind the header.
    if (fd_ < 0 && !CreateLocked(result.error)) {
        return result;
    }
    const std::uint64_t offset = end_ + out.size();
    out += Frame(payload);
    if (!WriteAt(end_, out, result.error)) {
        return result;
    }
    for (std::size_t i = 0; i < drop; ++i) {
        DropFront();
    }
    PushBack({next_, offset, bytes, scan.derivation.has_value()});
    end_ += out.size();
    result.number = next_++;
    result.dropped = drop;
    Counted();
    return result;
}

// Returns the oldest scan and leaves it in the spool; the caller takes it out with Remove. An
// empty result with `error` untouched means that nothing is spooled, while one with `error` set
// tells of a scan that was lost or a file that could not be opened.
std::optional<SpooledScan> ScanSpool::Front(Number& number, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!OpenLocked(error) || entries_.empty()) {
        return std::nullopt;
    }
    const Entry entry = entries_.front();
    std::string frame;
    std::optional<SpooledScan> scan;
    Number read = 0;
    if (!ReadAt(fd_, entry.offset, static_cast<std::size_t>(entry.bytes), frame)) {
        error = "it could not be read back";
    } else {
        const std::string_view payload = std::string_view(frame).substr(kFrameHeaderBytes);
        if (LittleEndian32(frame.data() + 4) != Crc32(payload) ||
            !(scan = DecodeSpooledScan(payload, read)) || read != entry.number) {
            scan.reset();
            error = "it was damaged in the file";
        }
    }
    if (!scan) {
        // A scan that cannot be read is taken out, or it would stay at the front and hold up those
        // behind it. The separate string keeps a failed removal from replacing the reason in
        // `error`.
        std::string removeError;
        RemoveLocked(entry.number, removeError);
        return std::nullopt;
    }
    number = entry.number;
    return scan;
}

// Looks at memory alone and does not open the file, so before a load it gives nullopt whatever the
// file holds.
std::optional<ScanSpool::Number> ScanSpool::FrontNumber() {
    std::lock_guard lock(mutex_);
    return entries_.empty() ? std::nullopt : std::optional<Number>(entries_.front().number);
}

bool ScanSpool::Remove(Number number, std::string& error) {
    std::lock_guard lock(mutex_);
    return OpenLocked(error) && RemoveLocked(number, error);
}

// Removes every scan up to and including `number`: with 4, 5 and 6 spooled, 5 takes out two. A
// number already gone changes nothing and is a success. False means that the mark was not written,
// though the entries have left memory.
bool ScanSpool::RemoveLocked(Number number, std::string& error) {
    std::size_t gone = 0;
    while (gone < entries_.size() && entries_[gone].number <= number) {
        ++gone;
    }
    if (gone == 0) {
        return true;
    }
    // The mark names the highest scan really removed and not `number`, which may be larger: a mark
    // of 9 after scan 5 would make Load refuse the scans 6 to 9 appended later.
    const std::string mark = GoneFrame(entries_[gone - 1].number);
    // Gone all the same when the mark cannot be written: the next start sends them again, and
    // the store takes a scan it has as written.
    const bool marked = WriteAt(end_, mark, error);
    if (marked) {
        end_ += mark.size();
    }
    for (std::size_t i = 0; i < gone; ++i) {
        DropFront();
    }
    if (entries_.empty()) {
        // Every scan has left: the file goes, so that one at the name means scans wait.
        Close();
        unlink(path_.c_str());
    }
    Counted();
    return marked;
}

// Copies the live frames to a temporary file and renames it over the spool. Until the rename
// succeeds, the old file, fd_ and entries_ are unchanged, so a failure at any step before it
// leaves the spool usable.
void ScanSpool::Compact() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || entries_.empty()) {
        return;
    }
    // Everything behind the header that no entry covers: frames of scans that left, and marks.
    // With end_ at 1021, a header of 21 and 300 live bytes, 700 are dead. As `dead` has to reach
    // liveBytes_, a copy moves no more frame bytes than it frees.
    const std::uint64_t dead = end_ - kSpoolHeader.size() - liveBytes_;
    if (dead < std::max(kSpoolCompactBytes, compactAfter_) || dead < liveBytes_) {
        return;
    }
    compactAfter_ = 0;
    const std::string temporary = path_ + kSpoolTemporarySuffix;
    unlink(temporary.c_str());
    std::string error;
    const int fd = OpenRegular(temporary, O_CREAT | O_EXCL, error);
    if (fd < 0) {
        compactAfter_ = 2 * dead;  // not at every scan that leaves while it fails
        return;
    }
    std::deque<Entry> moved = entries_;
    std::uint64_t at = kSpoolHeader.size();
    bool ok = WriteAll(fd, 0, kSpoolHeader);
    // Frames are copied as they are, with their checksums and older payload types. The marks are
    // left behind: the last live scan has the highest number given so far, so Load still finds the
    // right next_.
    std::string frame;
    for (Entry& entry : moved) {
        ok = ok && ReadAt(fd_, entry.offset, static_cast<std::size_t>(entry.bytes), frame) &&
             WriteAll(fd, at, frame);
        entry.offset = at;
        at += entry.bytes;
    }
    // The sync has to come before the rename, or a power loss could leave the name on a file whose
    // contents were not yet written.
    ok = ok && fdatasync(fd) == 0 && std::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!ok) {
        close(fd);
        unlink(temporary.c_str());
        compactAfter_ = 2 * dead;  // the spool as it was is whole
        return;
    }
    SyncFolderOf(path_);
    // fd_ still refers to the old file, which lost its name in the rename. The new descriptor
    // takes its place together with the offsets in `moved`. liveBytes_ stays, since the same
    // frames are live.
    Close();
    fd_ = fd;
    entries_ = std::move(moved);
    end_ = at;
}

// Keeps liveBytes_ and underivedEntries_ in step with entries_; adding to the deque directly would
// make the limits in Append wrong.
void ScanSpool::PushBack(const Entry& entry) {
    entries_.push_back(entry);
    liveBytes_ += entry.bytes;
    underivedEntries_ += entry.derived ? 0 : 1;
}

void ScanSpool::DropFront() {
    liveBytes_ -= entries_.front().bytes;
    underivedEntries_ -= entries_.front().derived ? 0 : 1;
    entries_.pop_front();
}

void ScanSpool::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Called when a change to the queue is complete, so count_ and underived_ do not show the steps
// between, such as old entries dropped while the new one is not yet added.
void ScanSpool::Counted() {
    count_ = entries_.size();
    underived_ = underivedEntries_;
}

}  // namespace nodulex::history
