// The metrics file's text and how it is written: label values escaped, every change kind
// present, and a name that holds no regular file refused, said once, and left as it is.
#include "daemon/metrics_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using testing::ReadText;
using testing::TempFolder;

// A plain substring search, not a match of whole lines. Samples below therefore end in a newline,
// so that a value of 2 cannot be satisfied by 25.
bool Contains(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

TEST(MetricsFormat, LabelValuesAreEscapedAsTheExpositionFormatAsks) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    // The fifth value mixes all three special characters: backslash, quote and newline, three
    // characters, become six. An escape applied in separate passes in the wrong order would double
    // the backslashes it had just added.
    const Case cases[] = {
        {"eth0", "eth0"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value;
    }
}

TEST(MetricsFormat, EveryFamilyHasHelpAndTypeAndEveryChangeKindIsPresent) {
    MetricsSnapshot m;
    m.scanDurationSeconds = 2.5;
    // The value needs twelve significant digits; default stream formatting keeps six and would
    // print 1.7e+09, losing the time of the scan.
    m.lastScanTimestampSeconds = 1700000000.25;
    m.scanIntervalSeconds = 900;
    // The third value goes out under a label that depends on the sweep: interface for arp, range
    // for ping, and no label for own. The quote and backslash in the interface name check that
    // FormatMetrics escapes label values.
    m.sections = {
        {0, "own", "", 1}, {1, "arp", "br\"0\\x", 3}, {2, "ping", "10.0.0.1-10.0.0.9", 0}};
    // Counts are indexed by change kind. Only this one is set, so the seven other kinds must still
    // appear with 0.
    m.changes[static_cast<std::size_t>(history::ChangeKind::kConflict)] = 2;
    m.spooledScans = 4;
    m.viewConnectionsRefused = 5;
    m.refusedConfigurationRequests = 6;
    m.refusedViewRequests = 7;
    const std::string text = FormatMetrics(m);

    for (const char* family :
         {"nodulex_scan_duration_seconds gauge", "nodulex_last_scan_timestamp_seconds gauge",
          "nodulex_scan_interval_seconds gauge", "nodulex_hosts gauge",
          "nodulex_changes_total counter", "nodulex_history_spooled_scans gauge",
          "nodulex_view_connections_refused_total counter",
          "nodulex_refused_requests_total counter"}) {
        EXPECT_TRUE(Contains(text, std::string("# TYPE ") + family + "\n")) << family;
        // Cuts "nodulex_hosts gauge" at the space, since the HELP line carries the name without
        // the type.
        const std::string name = std::string(family).substr(0, std::string(family).find(' '));
        EXPECT_TRUE(Contains(text, "# HELP " + name + " ")) << name;
    }
    for (const char* kind : {"new", "random", "mac-changed", "moved", "renamed", "gone", "back"}) {
        EXPECT_TRUE(Contains(text, std::string("nodulex_changes_total{kind=\"") + kind + "\"} 0\n"))
            << kind;
    }
    const char* const samples[] = {
        "nodulex_changes_total{kind=\"conflict\"} 2\n",
        "nodulex_scan_duration_seconds 2.5\n",
        "nodulex_last_scan_timestamp_seconds 1700000000.25\n",
        "nodulex_scan_interval_seconds 900\n",
        "nodulex_hosts{section=\"0\",sweep=\"own\"} 1\n",
        "nodulex_hosts{section=\"1\",sweep=\"arp\",interface=\"br\\\"0\\\\x\"} 3\n",
        "nodulex_hosts{section=\"2\",sweep=\"ping\",range=\"10.0.0.1-10.0.0.9\"} 0\n",
        "nodulex_history_spooled_scans 4\n",
        "nodulex_view_connections_refused_total 5\n",
        "nodulex_refused_requests_total{port=\"configuration\"} 6\n",
        "nodulex_refused_requests_total{port=\"view\"} 7\n",
    };
    for (const char* sample : samples) {
        EXPECT_TRUE(Contains(text, sample)) << sample << "in\n" << text;
    }
    // The search is for the bare name, so the HELP and TYPE lines must vanish along with the
    // sample.
    m.scanIntervalSeconds.reset();
    EXPECT_FALSE(Contains(FormatMetrics(m), "nodulex_scan_interval_seconds"))
        << "without AutoRun there is no interval to alert on";
}

// A FIFO would hold the scan thread, a link would send the write elsewhere: both are refused,
// said once however many scans meet them, and left in place; a regular file is replaced whole.
TEST(MetricsFile, NameThatHoldsNoRegularFileIsRefusedAndSaidOnce) {
    TempFolder folder;
    const std::string victim = folder.File("victim");
    testing::WriteText(victim, "untouched");
    const std::string fifo = folder.File("fifo.prom");
    // Nothing reads this FIFO, so a Write that opened it in blocking mode would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = folder.File("link.prom");
    // The target is an existing regular file, so a check that followed the link would find nothing
    // to refuse.
    std::filesystem::create_symlink(victim, link);

    for (const std::string& path : {fifo, link}) {
        // Both writes go through one object, because the test expects the second refusal to stay
        // silent after the first. Capture starts after construction, so the single line counted
        // comes from Write.
        MetricsFile file(path);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(file.Write(MetricsSnapshot{}));
        EXPECT_FALSE(file.Write(MetricsSnapshot{}));
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_TRUE(Contains(told, path)) << told;
    }
    struct stat info {};
    // lstat looks at the name itself; stat would follow the link and report the regular file
    // behind it.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadText(victim), "untouched");

    const std::string good = folder.File("good.prom");
    MetricsFile file(good);
    EXPECT_TRUE(file.Write(MetricsSnapshot{}));
    EXPECT_TRUE(Contains(ReadText(good), "# TYPE nodulex_hosts gauge"));
    // The trailing dot in the searched text keeps good.prom itself from matching, while a
    // temporary named after it with a further suffix would.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().find("good.prom."), std::string::npos)
            << "no temporary left: " << entry.path();
    }
}

// What a kill between the temporary's creation and its rename leaves goes at the next start;
// other files of similar names stay.
TEST(MetricsFile, LeftoverTemporariesOfTheFileAloneAreRemoved) {
    TempFolder folder;
    // A leftover is the file's own name, a dot and six characters. The second file differs in the
    // name and the third has a suffix of seven, so each tests one half of that rule.
    testing::WriteText(folder.File("nodulex.prom.Ab12Cd"), "half");
    testing::WriteText(folder.File("other.prom.Ab12Cd"), "someone else's");
    testing::WriteText(folder.File("nodulex.prom.toolong"), "not a temporary");
    // nodulex.prom itself was never created, so the cleanup must work from the name alone, before
    // any first write.
    MetricsFile(folder.File("nodulex.prom")).RemoveLeftovers();
    EXPECT_FALSE(std::filesystem::exists(folder.File("nodulex.prom.Ab12Cd")));
    EXPECT_TRUE(std::filesystem::exists(folder.File("other.prom.Ab12Cd")));
    EXPECT_TRUE(std::filesystem::exists(folder.File("nodulex.prom.toolong")));
}

}  // namespace
}  // namespace nodulex
