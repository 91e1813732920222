// A test suite whose cases share one test LAN, built once per test process and torn down after
// its last case. Cases skip when not run as root (network namespaces need it).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "lan/lan_fixture.h"

namespace nodulex::lan {

// Suite provides `static TestLan* MakeLan()`.
template <typename Suite>
class LanSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() == 0) {
            lan_ = Suite::MakeLan();
        }
    }
    static void TearDownTestSuite() {
        delete lan_;
        lan_ = nullptr;
    }
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        ASSERT_TRUE(lan_ != nullptr && lan_->ok()) << "the test LAN did not come up";
    }
    // True when the suite's own SetUp must stop: skipped, or the LAN is missing.
    bool NotReady() const { return IsSkipped() || HasFatalFailure(); }

    static inline TestLan* lan_ = nullptr;
};

}  // namespace nodulex::lan
