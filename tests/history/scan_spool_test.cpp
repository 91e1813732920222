// The spool file of scans the store could not take: what goes in comes out whole and in order,
// across restarts; a cut or damaged end is cut off; nothing in the file is taken on trust; a
// planted link or a file of something else is left alone.
#include "history/scan_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "history/history_fixture.h"

namespace nodulex::history {
namespace {

using testing::Row;

// Drives the spool and its payload codec through gtest cases, with each test in a folder of its
// own. The helpers build a rich scan, write payloads of earlier formats byte by byte, and read
// back the file and the log. A typical test appends through one spool, lets it go out of scope,
// and checks what a second spool makes of the same file, so that only the bytes on disk carry
// over. Front shows the oldest scan without taking it; Remove, given the number that Front set,
// moves on to the next.
constexpr Seconds kStart = 1'700'000'000;

// Every byte a name from the network might hold, the line ends and NUL among them.
std::string AllBytes() {
    std::string bytes;
    // The counter is an int because a one-byte counter would wrap at 255 and never reach 256.
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// The sample scan the tests compare against with ==. The same arguments give an equal scan, so a
// test can build its expected value afresh. With derived false the derivation stays unset, and
// such a scan counts as underived in the spool.
SpooledScan Scan(Seconds started, bool derived = true, std::string networkLine = "Network(s)") {
    SpooledScan s;
    s.scan = {"lab",
              started,
              started + 3,
              std::move(networkLine),
              {Row("10.0.0.1", "0050-5600-000a", "alpha\nbeta", "ALPHA"), Row("10.0.0.2", "")},
              {{"eth1", "", {{0x0a000001, 0x0a0000fe}}}, {"ping", "no route", {{1, 2}, {7, 7}}}},
              true};
    s.scan.rows[0].vendor = AllBytes();
    s.scan.rows[0].alsoAnswered = {{"0050-5600-000b", AllBytes()}, {"0050-5600-000c", ""}};
    s.scan.rows[0].dhcpName = AllBytes();
    s.scan.rows[0].vendorClass = "android-dhcp-14";
    s.scan.rows[0].discovery = {"printer-2f.local",
                                {{"_ipp._tcp", AllBytes()}, {"_http._tcp", ""}},
                                "printer",
                                {"fe80::250:56ff:fe00:a", "fd00::250:56ff:fe00:a"}};
    // Two different numbers, so that swapping row number and section on the way through the file
    // would show.
    s.scan.rows[1].rowNumber = 7;
    s.scan.rows[1].section = 2;
    if (derived) {
        Derivation d;
        Change c;
        // The payload test looks for this kind's text, "renamed", in the encoded bytes, so the
        // kind must stay the first place where that word occurs.
        c.kind = ChangeKind::kRenamed;
        c.identity = "0050-5600-000a";
        c.hostName = "alpha\nbeta";
        c.oldHostName = AllBytes();
        c.mdnsName = "printer-3f.local";
        c.oldMdnsName = AllBytes();
        d.changes.push_back(c);
        Change conflict;
        conflict.kind = ChangeKind::kConflict;
        conflict.answers = {{"0050-5600-000a", "Maker"}, {"0050-5600-000b", AllBytes()}};
        d.changes.push_back(conflict);
        HostState h;
        h.identity = "0050-5600-000a";
        // The length is given because a std::string made from the bare literal would end at the
        // NUL and hold just "A".
        h.netbiosName = std::string("A\0B", 3);
        // A negative time, so that a codec that loses the sign on the way through unsigned bytes
        // is caught.
        h.firstSeen = -5;
        h.lastSeen = started;
        h.missedScans = 3;
        h.gone = true;
        h.random = true;
        h.dhcpName = "phone-anna";
        h.vendorClass = AllBytes();
        h.discovery = {AllBytes(), {{"_airplay._tcp", "Living room"}}, "media", {"fe80::1"}};
        d.hosts.push_back(h);
        d.addresses.push_back({"10.0.0.1",
                               {"0050-5600-000a",
                                started,
                                {"0050-5600-000a", "0050-5600-000b"},
                                "0050-5600-000b",
                                2}});
        d.scanStart = started;
        d.historyTime = started - 300;
        d.lastStep = started - 600;
        s.derivation = d;
    }
    return s;
}

class SpoolTest : public testing::HistoryFolder {
  protected:
    std::string Path() const { return File(kSpoolFileName); }
    // Gives a new spool on the same path, not yet opened: the tests call Append and Front on it
    // with or without an Open before. The log is made at the first call and shared by the later
    // spools of the test, so LogLines sees what all of them wrote.
    std::unique_ptr<ScanSpool> Spool(ScanSpool::Limits limits = {}) {
        if (!log_) {
            log_ = std::make_unique<HistoryLog>(File(kHistoryLogName));
        }
        return std::make_unique<ScanSpool>(Path(), limits, *log_);
    }
    // The scans' starts, oldest first, as a new spool on the file reads them (emptying it).
    std::vector<Seconds> Drain(ScanSpool& spool) {
        std::vector<Seconds> starts;
        ScanSpool::Number number = 0;
        std::string error;
        // Front gives nothing both when the spool is empty and when it fails; the check that error
        // is still empty after the loop tells the two apart.
        while (std::optional<SpooledScan> s = spool.Front(number, error)) {
            starts.push_back(s->scan.started);
            EXPECT_TRUE(spool.Remove(number, error)) << error;
        }
        EXPECT_EQ(error, "");
        return starts;
    }
    // Reads the file as a restarted program would, but takes the scans out while doing so: a
    // second call finds nothing. A missing file must open without an error too.
    std::vector<Seconds> Reopened() {
        auto spool = Spool();
        std::string error;
        EXPECT_TRUE(spool->Open(error)) << error;
        return Drain(*spool);
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Read(kHistoryLogName));
        for (std::string line; std::getline(in, line);) {
            // Drops the first 20 characters of a longer line, so that the tests compare only the
            // text after them; a line of 20 or fewer is kept whole.
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        }
        return lines;
    }
    std::uintmax_t Size() const { return std::filesystem::file_size(Path()); }

    std::unique_ptr<HistoryLog> log_;  // made once the folder is
};

TEST_F(SpoolTest, AScanComesBackWithEveryFieldWhateverBytesItsTextsHold) {
    SpooledScan watch = Scan(kStart);
    watch.scan.watch = true;
    watch.derivation->quiet = true;
    // Three scans (derived, underived, and a quiet watch), each encoded plain, told and tried:
    // nine round trips, so a flag that disturbs another one shows.
    for (const SpooledScan& in : {Scan(kStart), Scan(kStart, false), watch}) {
        SpooledScan told = in;
        told.told = true;
        SpooledScan tried = in;
        tried.tried = true;
        for (const SpooledScan& s : {in, told, tried}) {
            // Starts at 0, so that the 42 expected below can only have come from the payload.
            std::uint64_t number = 0;
            const std::optional<SpooledScan> out =
                DecodeSpooledScan(EncodeSpooledScan(42, s), number);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, s);
            EXPECT_EQ(number, 42u);
        }
    }
    // And through the file, across a restart.
    {
        // The inner scope ends this spool before the next one is made; what is checked afterwards
        // comes from the file and not from memory.
        auto spool = Spool();
        for (const SpooledScan& s : {Scan(kStart), Scan(kStart + 300, false)}) {
            EXPECT_TRUE(spool->Append(s).number.has_value());
        }
    }
    auto spool = Spool();
    ScanSpool::Number number = 0;
    std::string error;
    ASSERT_TRUE(spool->Open(error)) << error;
    EXPECT_EQ(spool->size(), 2u);
    // Only the second scan was made without a derivation, hence 1 of the 2.
    EXPECT_EQ(spool->underived(), 1u);
    EXPECT_EQ(spool->Front(number, error), Scan(kStart));
    EXPECT_TRUE(spool->Remove(number, error));
    EXPECT_EQ(spool->Front(number, error), Scan(kStart + 300, false));
}

// A record as the version before wrote it: one underived scan of one row.
std::string VersionOnePayload(std::uint64_t number, Seconds started) {
    // Written by hand because EncodeSpooledScan writes the present format. The fields carry no
    // tags: a reader tells them apart by order and width alone, so a put left out or moved shifts
    // all that follows.
    std::string out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Lowest byte first, whatever the machine's own order: the number 5 in 8 bytes becomes
            // 05 and seven zeros.
            out.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    const auto text = [&](std::string_view t) {
        put(t.size(), 4);
        // A text is its length in 4 bytes and then its bytes, with no end mark, so it may hold a
        // NUL; "lab" takes 7 bytes.
        out += t;
    };
    put(1, 1);  // a scan of version 1
    put(number, 8);
    put(0, 1);  // no flags: underived
    text("lab");
    put(static_cast<std::uint64_t>(started), 8);
    put(static_cast<std::uint64_t>(started + 3), 8);
    text("Network(s)");
    // The count of rows, followed by that one row.
    put(1, 4);
    put(1, 4);  // row number
    put(1, 4);  // section
    // The last of these is the host name that the test expects to find in the row.
    for (std::string_view field : {"10.0.0.1", "0050-5600-000a", "Maker", "", "pc1.lan"}) {
        text(field);
    }
    return out;
}

TEST_F(SpoolTest, ASpoolOfTheVersionBeforeIsReadAndGoesOnAsThisVersion) {
    const std::string payload = VersionOnePayload(5, kStart);
    std::string frame;
    // A frame is the payload's length and then its CRC-32, 4 bytes each with the lowest first, and
    // then the payload: 8 bytes before each scan.
    for (const std::uint32_t v : {static_cast<std::uint32_t>(payload.size()), Crc32(payload)}) {
        for (int i = 0; i < 4; ++i) {
            frame.push_back(static_cast<char>(v >> (8 * i)));
        }
    }
    // The file starts with one line of text naming its version; the frames follow it directly.
    Write(kSpoolFileName, "Nodulex scan spool 1\n" + frame + payload);
    {
        auto spool = Spool();
        std::string error;
        ASSERT_TRUE(spool->Open(error)) << error;
        EXPECT_EQ(spool->underived(), 1u);
        EXPECT_TRUE(spool->Append(Scan(kStart + 300)).number.has_value());
    }
    // One append to the old file is enough to give it the present head line, and the old scan has
    // to survive that.
    EXPECT_TRUE(Read(kSpoolFileName).starts_with("Nodulex scan spool 4\n"));
    auto spool = Spool();
    ScanSpool::Number number = 0;
    std::string error;
    const std::optional<SpooledScan> old = spool->Front(number, error);
    ASSERT_TRUE(old) << error;
    // The old scan keeps the number it was written with, so a number handed out earlier still
    // means the same scan.
    EXPECT_EQ(number, 5u);
    ASSERT_EQ(old->scan.rows.size(), 1u);
    EXPECT_EQ(old->scan.rows[0].hostName, "pc1.lan");
    EXPECT_TRUE(old->scan.areas.empty());
    EXPECT_FALSE(old->derivation);
    ASSERT_TRUE(spool->Remove(number, error));
    EXPECT_EQ(spool->Front(number, error), Scan(kStart + 300));
    // Taking over an older file is no damage, so nothing may be logged about it.
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
}

// A record as version 2 or 3 wrote it: a derived scan of one row, without the fields that came
// since (version 2: the watch's, version 3: what multicast DNS and the neighbours told).
std::string OldPayload(int version, std::uint64_t number, Seconds started) {
    std::string out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    const auto text = [&](std::string_view t) {
        put(t.size(), 4);
        out += t;
    };
    // The payload's first byte is not the number in the file's head line: a file of version 2
    // holds scans marked 3, and one of version 3 scans marked 4.
    put(version == 2 ? 3 : 4, 1);  // a scan of that version
    put(number, 8);
    put(1, 1);  // derived
    text("lab");
    put(static_cast<std::uint64_t>(started), 8);
    put(static_cast<std::uint64_t>(started + 3), 8);
    text("Network(s)");
    put(1, 4);
    put(1, 4);  // row number
    put(1, 4);  // section
    for (std::string_view field : {"10.0.0.1", "0050-5600-000a", "Maker", "", "pc1.lan"}) {
        text(field);
    }
    put(0, 4);  // no MAC heard beside it
    // Only version 3 has these two texts. The tests tell the versions apart by the first:
    // "phone-anna" must come back from version 3 and an empty name from version 2.
    if (version == 3) {
        text("phone-anna");
        text("");
    }
    put(0, 4);  // no areas
    put(0, 1);  // the clock kept steady
    if (version == 3) {
        put(0, 1);  // a sweep
    }
    // From here on comes the derivation, which the flag byte of 1 near the start announces. A
    // change names its kind as a text, here "new", which must be read as kNew.
    put(1, 4);  // one change
    text("new");
    for (std::string_view field :
         {"0050-5600-000a", "0050-5600-000a", "10.0.0.1", "Maker", "", "pc1.lan", "", "", "", ""}) {
        text(field);
    }
    put(0, 4);  // no answers
    put(1, 4);  // one host
    for (std::string_view field :
         {"0050-5600-000a", "0050-5600-000a", "10.0.0.1", "Maker", "", "pc1.lan"}) {
        text(field);
    }
    put(static_cast<std::uint64_t>(started), 8);
    put(static_cast<std::uint64_t>(started), 8);
    put(0, 4);  // missed scans
    put(0, 1);  // not gone
    put(0, 1);  // not random
    if (version == 3) {
        text("phone-anna");
        text("");
    }
    put(0, 4);  // no addresses
    // Three 8-byte values follow the lists; in version 2 the payload ends with them, while version
    // 3 has the quiet flag after them.
    put(static_cast<std::uint64_t>(started), 8);
    put(static_cast<std::uint64_t>(started), 8);
    put(0, 8);
    if (version == 3) {
        put(0, 1);  // not quiet
    }
    return out;
}

TEST_F(SpoolTest, ASpoolOfVersionTwoOrThreeIsReadWithItsDerivationsAndGoesOnAsThisVersion) {
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        const std::string payload = OldPayload(version, 9, kStart);
        std::string frame;
        for (const std::uint32_t v : {static_cast<std::uint32_t>(payload.size()), Crc32(payload)}) {
            for (int i = 0; i < 4; ++i) {
                frame.push_back(static_cast<char>(v >> (8 * i)));
            }
        }
        Write(kSpoolFileName,
              "Nodulex scan spool " + std::to_string(version) + "\n" + frame + payload);
        {
            auto spool = Spool();
            std::string error;
            ASSERT_TRUE(spool->Open(error)) << error;
            // The old derivation must be taken over as it is; a reader that dropped it would count
            // this scan as underived.
            EXPECT_EQ(spool->underived(), 0u);
            // A watch scan, which version 2 has no flag for, goes in behind the old one: it comes
            // back whole only if the file really went over to the present format.
            SpooledScan watch = Scan(kStart + 300);
            watch.scan.watch = true;
            EXPECT_TRUE(spool->Append(watch).number.has_value());
        }
        EXPECT_TRUE(Read(kSpoolFileName).starts_with("Nodulex scan spool 4\n"));
        auto spool = Spool();
        ScanSpool::Number number = 0;
        std::string error;
        const std::optional<SpooledScan> old = spool->Front(number, error);
        ASSERT_TRUE(old) << error;
        EXPECT_EQ(number, 9u);
        EXPECT_FALSE(old->scan.watch);
        ASSERT_EQ(old->scan.rows.size(), 1u);
        EXPECT_EQ(old->scan.rows[0].hostName, "pc1.lan");
        // What a version did not write must come back as the field's empty default, not as an
        // error and not as bytes of the next field.
        EXPECT_EQ(old->scan.rows[0].dhcpName, version == 3 ? "phone-anna" : "");
        EXPECT_EQ(old->scan.rows[0].discovery, Discovery{});
        ASSERT_TRUE(old->derivation);
        ASSERT_EQ(old->derivation->hosts.size(), 1u);
        EXPECT_EQ(old->derivation->hosts[0].hostName, "pc1.lan");
        EXPECT_EQ(old->derivation->hosts[0].dhcpName, version == 3 ? "phone-anna" : "");
        EXPECT_EQ(old->derivation->hosts[0].discovery, Discovery{});
        EXPECT_FALSE(old->derivation->quiet);
        ASSERT_EQ(old->derivation->changes.size(), 1u);
        EXPECT_EQ(old->derivation->changes[0].kind, ChangeKind::kNew);
        EXPECT_EQ(old->derivation->changes[0].mdnsName, "");
        ASSERT_TRUE(spool->Remove(number, error));
        const std::optional<SpooledScan> next = spool->Front(number, error);
        ASSERT_TRUE(next) << error;
        EXPECT_TRUE(next->scan.watch);
        EXPECT_EQ(next->scan.rows[0].discovery.kind, "printer");
        // Empties the spool before the next version's turn.
        ASSERT_TRUE(spool->Remove(number, error));
        EXPECT_EQ(LogLines(), std::vector<std::string>{});
    }
}

TEST_F(SpoolTest, ScansLeaveOldestFirstAndTheFileGoesWhenTheLastHasLeft) {
    {
        auto spool = Spool();
        for (Seconds at : {kStart, kStart + 300, kStart + 600}) {
            ASSERT_TRUE(spool->Append(Scan(at)).number.has_value());
        }
        ScanSpool::Number number = 0;
        std::string error;
        ASSERT_TRUE(spool->Front(number, error));
        EXPECT_TRUE(spool->Remove(number, error));
        // The number still names the scan just removed. The repeat must succeed without taking the
        // next scan in its place, which the size of 2 confirms.
        EXPECT_TRUE(spool->Remove(number, error)) << "a scan removed twice is no fault";
        EXPECT_EQ(spool->size(), 2u);
        struct stat info {};
        ASSERT_EQ(stat(Path().c_str(), &info), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so the
        // file must be readable and writable by its owner and nothing more.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "the scans hold the LAN's inventory";
    }
    EXPECT_EQ(Reopened(), (std::vector<Seconds>{kStart + 300, kStart + 600}));
    // Draining the last scans must delete the file itself, and opening without it then gives an
    // empty spool.
    EXPECT_FALSE(std::filesystem::exists(Path()));
    EXPECT_EQ(Reopened(), std::vector<Seconds>{});
    EXPECT_EQ(Read(kHistoryLogName), "");
}

TEST_F(SpoolTest, ACutOrDamagedEndIsCutOffAtTheStartAndTheScansBeforeItStay) {
    // A way to spoil the file: spoil changes its bytes, given the offset where the second of two
    // frames starts, and why is the reason the log has to give.
    struct Case {
        const char* name;
        std::function<void(std::string&, std::size_t lastFrame)> spoil;
        const char* why;
    };
    // The garbage case must stay last, because the checks below know it by cases.back(). The
    // offsets rest on the 8-byte frame header: last + 3 is the high byte of the length, making it
    // over 2 billion, last + 5 ends the file within the checksum, and last + 40 lies in the
    // payload, so only the checksum can notice the flipped bit.
    const std::vector<Case> cases = {
        {"cut in the frame's header",
         [](std::string& file, std::size_t last) { file.resize(last + 5); }, "a frame cut short"},
        {"cut in the payload", [](std::string& file, std::size_t) { file.pop_back(); },
         "a frame cut short or of an impossible length"},
        {"a flipped bit", [](std::string& file, std::size_t last) { file[last + 40] ^= 0x10; },
         "a frame whose checksum fails"},
        {"an impossible length",
         [](std::string& file, std::size_t last) { file[last + 3] = '\x7f'; },
         "a frame cut short or of an impossible length"},
        {"garbage after the frames",
         [](std::string& file, std::size_t) { file += std::string(3, '\xff'); },
         "a frame cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path().c_str());
        // Each case expects exactly one log line, so the line of the case before has to go.
        std::remove(File(kHistoryLogName).c_str());
        std::size_t last = 0;
        {
            auto spool = Spool();
            ASSERT_TRUE(spool->Append(Scan(kStart)).number.has_value());
            // After one append the file ends where the second frame will start, which gives the
            // offset that the cases spoil.
            last = static_cast<std::size_t>(Size());
            ASSERT_TRUE(spool->Append(Scan(kStart + 300)).number.has_value());
        }
        std::string file = Read(kSpoolFileName);
        const std::size_t whole = file.size();
        c.spoil(file, last);
        Write(kSpoolFileName, file);
        {
            auto spool = Spool();
            std::string error;
            ASSERT_TRUE(spool->Open(error)) << error;
            EXPECT_EQ(spool->size(), c.name == cases.back().name ? 2u : 1u);
            // Garbage behind two whole frames is cut back to the size before spoiling, 3 bytes
            // less; in the other cases the second frame is lost and the file ends at its start.
            const std::size_t cut = c.name == cases.back().name ? whole : last;
            EXPECT_EQ(Size(), cut);
            EXPECT_EQ(LogLines(), std::vector<std::string>{
                                      Path() + ": its last " + std::to_string(file.size() - cut) +
                                      " bytes were cut off (" + c.why +
                                      ": the daemon was stopped while writing it, or the file "
                                      "was damaged)"});
            // The next scan follows the whole ones.
            ASSERT_TRUE(spool->Append(Scan(kStart + 600)).number.has_value());
        }
        // The scan added after the cut must be readable: it would be lost behind leftover bytes
        // had the file not really been shortened.
        EXPECT_EQ(Reopened().back(), kStart + 600);
    }
}

TEST_F(SpoolTest, APayloadIsReadWithinItsBoundsOrNotAtAll) {
    const std::string whole = EncodeSpooledScan(1, Scan(kStart));
    std::uint64_t number = 0;
    // Every cut of a payload is refused, and so is one with a byte too many.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(DecodeSpooledScan(whole.substr(0, size), number)) << size;
    }
    EXPECT_FALSE(DecodeSpooledScan(whole + '\0', number));
    // A text beyond its limit, a list longer than the bytes that follow it, an unknown flag or
    // change kind: refused before anything is made of them.
    SpooledScan longText = Scan(kStart);
    // The limit itself is allowed: one byte more is refused, and the same text shortened by that
    // byte is accepted.
    longText.scan.networkLine.assign(kMostSpoolTextBytes + 1, 'x');
    EXPECT_FALSE(DecodeSpooledScan(EncodeSpooledScan(1, longText), number));
    longText.scan.networkLine.resize(kMostSpoolTextBytes);
    EXPECT_TRUE(DecodeSpooledScan(EncodeSpooledScan(1, longText), number));

    // Without rows, areas and derivation the payload's tail has a fixed length, so the row count
    // can be found by counting back from the end.
    const SpooledScan noRows{{"lab", kStart, kStart, "", {}, {}, false}, std::nullopt, false};
    std::string manyRows = EncodeSpooledScan(1, noRows);
    // Before the areas and the flags of a clock step and the watch.
    const std::size_t rowCount = manyRows.size() - 4 - 4 - 1 - 1;
    // Claims 2147483647 rows with only 6 bytes left. The reader must hold the count against the
    // bytes that follow before it makes room for the rows.
    manyRows.replace(rowCount, 4, "\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(DecodeSpooledScan(manyRows, number));

    std::string flags = EncodeSpooledScan(1, noRows);
    // Byte 0 is the version and bytes 1 to 8 the number, which puts the flags at byte 9.
    flags[9] = '\x08';
    EXPECT_FALSE(DecodeSpooledScan(flags, number));

    SpooledScan kind = Scan(kStart);
    std::string text = EncodeSpooledScan(1, kind);
    const std::size_t at = text.find("renamed");
    ASSERT_NE(at, std::string::npos);
    // The new word has the same 7 letters' length, so the text's length and all that follows stay
    // valid and only the unknown kind can be the reason to refuse.
    text.replace(at, 7, "rebuilt");
    EXPECT_FALSE(DecodeSpooledScan(text, number));

    // A frame whose length is beyond what a frame may hold ends the file there.
    {
        auto spool = Spool();
        ASSERT_TRUE(spool->Append(Scan(kStart)).number.has_value());
    }
    std::string file = Read(kSpoolFileName);
    // Lowest byte first, the length reads 0x10000001, or 268435457; the other four bytes stand for
    // the checksum. The size is given because the literal holds NULs.
    const std::string huge(
        "\x01\x00\x00\x10"
        "\x00\x00\x00\x00",
        8);  // 256 MiB + 1
    Write(kSpoolFileName, file + huge + std::string(64, 'x'));
    auto spool = Spool();
    std::string error;
    ASSERT_TRUE(spool->Open(error)) << error;
    EXPECT_EQ(spool->size(), 1u);
    // The file must be back at its size before the false frame, with the 64 bytes behind it gone
    // as well.
    EXPECT_EQ(Size(), file.size());
}

TEST_F(SpoolTest, ALinkOrAnotherFileAtItsNameIsLeftAlone) {
    const std::string target = File("target");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* error;
        const char* kept;  // the file whose content must stay, if any
    };
    // Each plant puts something else at the spool's name. An ASSERT in it ends only the lambda,
    // but then nothing is at the name and the lstat after the call stops the test.
    const std::vector<Case> cases = {
        {"a symbolic link",
         [&] {
             Write("target", "precious\n");
             ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
         },
         "it is a symbolic link: left alone", "target"},
        {"a dangling symbolic link",
         [&] { ASSERT_EQ(symlink(File("nothing").c_str(), Path().c_str()), 0); },
         "it is a symbolic link: left alone", nullptr},
        {"a hard link",
         [&] {
             Write("target", "precious\n");
             ASSERT_EQ(link(target.c_str(), Path().c_str()), 0);
         },
         "it has 2 names (hard links): left alone", "target"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0); }, "it is a FIFO: left alone",
         nullptr},
        {"a file of something else", [&] { Write(kSpoolFileName, "precious\n"); },
         "it is no spool of scans: left alone", kSpoolFileName},
        {"a spool of another version", [&] { Write(kSpoolFileName, "Nodulex scan spool 5\n"); },
         "it is a spool of another version of the program: left alone", kSpoolFileName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link takes away the link and not what it points to, so the target needs a
        // remove of its own.
        std::remove(Path().c_str());
        std::remove(target.c_str());
        c.plant();
        struct stat before {};
        // lstat looks at the link itself; stat would follow it and fail on the dangling one.
        ASSERT_EQ(lstat(Path().c_str(), &before), 0);
        const std::string content = c.kept != nullptr ? Read(c.kept) : "";
        auto spool = Spool();
        std::string error;
        // For the FIFO this must also return at all: a plain open of it for reading would wait for
        // a writer.
        EXPECT_FALSE(spool->Open(error));
        EXPECT_EQ(error, c.error);
        // A refused Open must not leave the way free for an Append, which has to give the same
        // reason.
        const ScanSpool::Appended appended = spool->Append(Scan(kStart));
        EXPECT_FALSE(appended.number.has_value());
        EXPECT_EQ(appended.error, c.error);
        struct stat after {};
        ASSERT_EQ(lstat(Path().c_str(), &after), 0);
        // The same inode and mode show that the entry was not replaced by a new one of the same
        // name.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.kept != nullptr) {
            EXPECT_EQ(Read(c.kept), content);
        }
        // Opening the dangling link to create a file would have made its target.
        EXPECT_FALSE(std::filesystem::exists(File("nothing")));
    }
}

TEST_F(SpoolTest, TheOldestScansGiveWayToKeepWithinItsBounds) {
    // The first limit counts scans, the second bytes. With room for 3, the fourth and fifth
    // appends each push out one, leaving those at 600, 900 and 1200.
    auto spool = Spool({3, kMostSpoolBytes});
    std::vector<std::size_t> dropped;
    for (int i = 0; i < 5; ++i) {
        dropped.push_back(spool->Append(Scan(kStart + 300 * i)).dropped);
    }
    EXPECT_EQ(dropped, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
    EXPECT_EQ(Reopened(), (std::vector<Seconds>{kStart + 600, kStart + 900, kStart + 1200}));

    // A scan's cost in the file: 8 bytes of frame header and its payload. The bound of two frames
    // and one byte holds two scans only if the 21-byte head line is not counted.
    const std::uint64_t frame = 8 + EncodeSpooledScan(1, Scan(kStart)).size();
    spool = Spool({100, 2 * frame + 1});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spool->Append(Scan(kStart + 300 * i)).dropped, i < 2 ? 0u : 1u);
    }
    // One that alone is beyond the bound is dropped at once; the others stay.
    const ScanSpool::Appended big = spool->Append(Scan(kStart, true, std::string(3 * frame, 'x')));
    EXPECT_FALSE(big.number.has_value());
    // The scan turned away is the one counted as dropped, and the empty error tells this from a
    // failure to write.
    EXPECT_EQ(big.dropped, 1u);
    EXPECT_EQ(big.error, "");
    spool.reset();
    EXPECT_EQ(Reopened(), (std::vector<Seconds>{kStart + 600, kStart + 900}));
}

TEST_F(SpoolTest, ASpoolOfMostlyGoneScansIsCopiedWithoutThem) {
    const std::string line(kMostSpoolTextBytes, 'n');
    auto spool = Spool();
    // Enough for the gone scans to outweigh the rest by far: 77 of 80 leave, and the 3 that stay
    // are under 4 percent of the bytes.
    constexpr int kScans = 80;  // of 64 KiB each: 5 MiB
    for (int i = 0; i < kScans; ++i) {
        ASSERT_TRUE(spool->Append(Scan(kStart + i, false, line)).number.has_value());
    }
    ScanSpool::Number number = 0;
    std::string error;
    for (int i = 0; i < kScans - 3; ++i) {
        ASSERT_TRUE(spool->Front(number, error));
        ASSERT_TRUE(spool->Remove(number, error));
    }
    // Removing a scan leaves its bytes in the file, so this is still about the full size; Compact
    // is what makes it shrink to below a tenth.
    const std::uintmax_t before = Size();
    spool->Compact();
    EXPECT_LT(Size(), before / 10);
    EXPECT_FALSE(std::filesystem::exists(Path() + ".tmp"));
    // Appending must go on in the compacted file; the reopened spool then has to give the three
    // kept scans and this one, in order.
    ASSERT_TRUE(spool->Append(Scan(kStart + 1000)).number.has_value());
    spool.reset();
    EXPECT_EQ(Reopened(), (std::vector<Seconds>{kStart + kScans - 3, kStart + kScans - 2,
                                                kStart + kScans - 1, kStart + 1000}));
}

}  // namespace
}  // namespace nodulex::history
