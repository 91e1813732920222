#include "common/server_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace nodulex {
namespace {

// Runs `check` in a child with a network namespace of its own (only a loopback that is down) and
// a resolv.conf that names 127.0.0.1, so no name query can leave the machine. Returns the
// child's verdict; needs root.
bool InIsolatedResolver(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        char conf[] = "/tmp/nodulex-resolv-XXXXXX";
        const int fd = mkstemp(conf);
        const char text[] = "nameserver 127.0.0.1\n";
        const bool ready = fd >= 0 && write(fd, text, sizeof text - 1) > 0 &&
                           unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        unlink(conf);
        _exit(ready ? (check() ? 0 : 1) : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not isolate the resolver";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ResolveServerAddressTest : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for a network namespace of its own";
        }
    }
};

TEST(ResolveServerAddress, DottedAddressIsUsedAsItStands) {
    const auto address = ResolveServerAddress("10.0.0.7");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sin_addr.s_addr, inet_addr("10.0.0.7"));
    EXPECT_EQ(address->sin_port, 0);  // the caller sets family and port
    EXPECT_EQ(address->sin_family, 0);
}

TEST_F(ResolveServerAddressTest, HostNameGivesItsFirstIpv4Address) {
    EXPECT_TRUE(InIsolatedResolver([] {
        const auto address = ResolveServerAddress("localhost");
        return address && ntohl(address->sin_addr.s_addr) >> 24 == 127u;
    }));
}

TEST_F(ResolveServerAddressTest, AllOnesIsLookedUpAsAName) {
    // The dotted parser refuses it; the name look-up still reads it as a numeric address.
    EXPECT_TRUE(InIsolatedResolver([] {
        const auto address = ResolveServerAddress("255.255.255.255");
        return address && address->sin_addr.s_addr == 0xffffffffu;
    }));
}

TEST_F(ResolveServerAddressTest, UnresolvableNameFails) {
    EXPECT_TRUE(InIsolatedResolver([] {
        return !ResolveServerAddress("nodulex-no-such-host.invalid") && !ResolveServerAddress("");
    }));
}

}  // namespace
}  // namespace nodulex
