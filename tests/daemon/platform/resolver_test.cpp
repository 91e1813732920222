/*
 * Exercises name resolution at three levels: parsing services text held in memory, finding a port
 * in a local file with the system database as fallback, and reverse lookup of IPv4 addresses. The
 * file-based tests share a fixture that gives each test its own temporary directory. The reverse
 * lookups run in a forked child with replaced resolver files, which sends its failures to the
 * parent as text through a pipe; an empty string means success.
 */
#include "daemon/platform/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace nodulex {
namespace {

TEST(FindServiceInText, ServicesFileLines) {
    const std::string text =
        "# Nodulex services\n"
        "NodulexC\t7650/tcp\n"
        "NodulexV 7651/tcp   nxview  viewport   # the view port\n"
        "   indented   7652/tcp\n"
        "crlf 7653/tcp\r\n"
        "#commented 7654/tcp\n"
        "udponly 7655/udp\n"
        "zero 0/tcp\n"
        "toolarge 70000/tcp\n"
        "suffixed 12x/tcp\n"
        "signed +12/tcp\n"
        "noslash 7656\n"
        "lonely\n"
        "twice 7660/tcp\n"
        "twice 7661/tcp\n"
        "highest 65535/tcp\n"
        "bad 0/udp alias\n"
        "good 7662/udp alias\n";
    struct Case {
        const char* name;
        const char* protocol;
        std::optional<uint16_t> expected;
    };
    // Several expectations depend on where a word stands in the text. "view" occurs only behind
    // '#', and "alias" appears first on a line with port 0, so the search must go on to 7662.
    // 70000 does not fit in 16 bits and must give nothing, not the wrapped value 4464.
    const Case cases[] = {
        {"NodulexC", "tcp", 7650},
        {"NodulexV", "tcp", 7651},
        {"nxview", "tcp", 7651},  // an alias names the service too
        {"viewport", "tcp", 7651},
        {"view", "tcp", {}},  // text after '#' is a comment
        {"indented", "tcp", 7652},
        {"crlf", "tcp", 7653},
        {"commented", "tcp", {}},
        {"NodulexC", "udp", {}},  // wrong protocol
        {"nodulexc", "tcp", {}},  // names are case-sensitive
        {"udponly", "udp", 7655},
        {"udponly", "tcp", {}},
        {"zero", "tcp", {}},
        {"toolarge", "tcp", {}},
        {"suffixed", "tcp", {}},
        {"signed", "tcp", {}},
        {"noslash", "tcp", {}},
        {"lonely", "tcp", {}},
        {"twice", "tcp", 7660},  // the first line wins
        {"highest", "tcp", 65535},
        {"alias", "udp", 7662},  // a malformed line is skipped, not the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindServiceInText(text, c.name, c.protocol), c.expected)
            << c.name << "/" << c.protocol;
    }
    EXPECT_EQ(FindServiceInText("", "NodulexC", "tcp"), std::nullopt);
    EXPECT_EQ(FindServiceInText("NodulexC 7650/tcp", "NodulexC", "tcp"), 7650);  // no line end
}

class TemporaryDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place; the finished name is copied
        // only afterwards.
        char pattern[] = "/tmp/nodulex-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string Write(const std::string& text) {
        const std::string path = directory_ + "/services";
        // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
        // closed before a caller opens the path.
        std::ofstream(path) << text;
        return path;
    }
    std::string directory_;
};
using LookUpServiceTest = TemporaryDirectory;
using SystemResolverTest = TemporaryDirectory;

TEST_F(LookUpServiceTest, LocalFileFirstThenTheSystemDatabase) {
    // 1137 differs on purpose from the system's 137 for netbios-ns, so the port shows which source
    // answered. The machine's services database must list that entry.
    const std::string file = Write("NodulexC 7650/tcp\nnetbios-ns 1137/udp\nbroken 0/tcp\n");
    EXPECT_EQ(LookUpService("NodulexC", "tcp", file), 7650);
    EXPECT_EQ(LookUpService("netbios-ns", "udp", file), 1137);  // the local file wins
    EXPECT_EQ(LookUpService("netbios-ns", "udp", directory_ + "/absent"), 137);
    EXPECT_EQ(LookUpService("nodulex-unknown", "tcp", file), std::nullopt);
    EXPECT_EQ(LookUpService("NodulexC", "udp", directory_ + "/absent"), std::nullopt);
}

TEST_F(LookUpServiceTest, ALocalFileThatDoesNotNameTheServiceFallsBack) {
    // The service is named here, but with port 0, so the line counts as no match and the lookup
    // still reaches the system database.
    const std::string file = Write("# nothing but a comment\nnetbios-ns 0/udp\n");
    EXPECT_EQ(LookUpService("netbios-ns", "udp", file), 137);
}

TEST_F(LookUpServiceTest, ReadsServicesInTheWorkingDirectoryByDefault) {
    Write("NodulexV 7651/tcp\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
    const auto port = LookUpService("NodulexV", "tcp");
    // The working directory belongs to the whole process, so it is restored before the check and
    // before TearDown deletes the directory.
    std::filesystem::current_path(previous);
    EXPECT_EQ(port, 7651);
}

// In a forked child with a network namespace of its own (loopback only, down) and its own
// mounts: /etc/hosts holds the test names and every other way out points at 127.0.0.1, so no
// query can leave. Returns the child's failure messages, empty when all held.
std::string ReverseLookupsInIsolation(const std::string& directory) {
    const std::string longName(70, 'n');  // the resolver hands back the whole name
    {
        std::ofstream(directory + "/hosts")
            << "10.79.3.4 nxhost.nodulex.test nxhost\n10.79.3.5 " << longName << ".nodulex.test\n";
        std::ofstream(directory + "/resolv.conf") << "nameserver 127.0.0.1\n";
        std::ofstream(directory + "/nsswitch.conf") << "hosts: files dns\n";
    }
    int report[2];
    if (pipe(report) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string failures;
        const auto fail = [&](const std::string& what) { failures += what + "\n"; };
        // Both steps affect the child alone. Making the mounts private keeps the binds over /etc
        // from propagating back to the parent's mount namespace.
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("isolation failed");
        } else {
            for (const char* name : {"hosts", "resolv.conf", "nsswitch.conf"}) {
                const std::string target = std::string("/etc/") + name;
                if (mount((directory + "/" + name).c_str(), target.c_str(), nullptr, MS_BIND,
                          nullptr) != 0) {
                    fail("cannot bind " + target);
                }
            }
        }
        // Lookups run only once isolation is complete; otherwise they would use the host's own
        // resolver settings.
        if (failures.empty()) {
            SystemResolver resolver;
            if (resolver.ReverseLookup(inet_addr("10.79.3.4")) != "nxhost.nodulex.test") {
                fail("10.79.3.4 did not give its official name");
            }
            if (resolver.ReverseLookup(inet_addr("10.79.3.5")) != longName + ".nodulex.test") {
                fail("10.79.3.5 did not give its whole long name");
            }
            // No hosts line has this address, so the lookup moves on to dns, where the
            // loopback-only server cannot answer.
            if (resolver.ReverseLookup(inet_addr("10.79.3.6")) != std::nullopt) {
                fail("10.79.3.6 has no name but got one");
            }
        }
        const ssize_t written = write(report[1], failures.data(), failures.size());
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        // Reported failures still exit with 0; status 1 means the report itself was not fully
        // written.
        _exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    // While the parent held this end open, the read loop would never see end of file.
    close(report[1]);
    std::string failures;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        failures.append(chunk, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    // The pipe is drained before waiting, so the child cannot block on a full one. A failed fork
    // is tested first, as waitpid(-1) would wait for any child.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        failures += "the child did not finish cleanly\n";
    }
    return failures;
}

TEST_F(SystemResolverTest, NamesFromHostsInAnIsolatedNamespace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: creates network and mount namespaces";
    }
    EXPECT_EQ(ReverseLookupsInIsolation(directory_), "");
}

}  // namespace
}  // namespace nodulex
