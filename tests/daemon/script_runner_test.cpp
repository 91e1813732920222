// The post-scan script through the real Regina interpreter, run again and again in one process
// as the daemon does.
#include "daemon/script_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace nodulex {
namespace {

// How long a test waits for the script to get going, and for a pipe's end; far beyond what they
// take, only so that a fault fails the test instead of hanging it.
constexpr int kStartWaits = 600;
constexpr std::chrono::milliseconds kStartPause{50};
constexpr int kEndWaitMs = 10000;

class ScriptRunnerTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nodulex-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(home_.c_str()), 0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    static void Write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs the script with this process's standard output and error caught in a file; what the
    // run wrote there.
    std::string RunCatchingConsole(const std::string& argument) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved[2] = {dup(STDOUT_FILENO), dup(STDERR_FILENO)};
        const int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(console, STDOUT_FILENO);
        dup2(console, STDERR_FILENO);
        close(console);
        runner_.Run(kPostScanScript, argument);
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved[0], STDOUT_FILENO);
        dup2(saved[1], STDERR_FILENO);
        close(saved[0]);
        close(saved[1]);
        return Read("console.txt");
    }

    // A signal set of /proc/PID/status, such as "SigIgn:\t0000000000004000".
    static unsigned long long SignalSet(const std::string& status, const std::string& field) {
        const auto at = status.find(field);
        return at == std::string::npos
                   ? ~0ULL
                   : std::strtoull(status.c_str() + at + field.size(), nullptr, 16);
    }
    static unsigned long long Bit(int signal) { return 1ULL << (signal - 1); }

    RexxScriptRunner runner_;
    std::string dir_;
    std::string home_;
};

TEST_F(ScriptRunnerTest, EveryRunExecutesTheScriptsCommands) {
    Write(kPostScanScript,
          "parse arg kind\n"
          "'echo' kind '>> command-ran.txt'\n");
    for (const char* argument : {"S", "C", "S"}) {
        EXPECT_EQ(RunCatchingConsole(argument), "");
    }
    EXPECT_EQ(Read("command-ran.txt"), "S\nC\nS\n");
}

TEST_F(ScriptRunnerTest, InterpreterMessagesGoToTheOutputFileOfTheLatestRun) {
    Write(kPostScanScript, "say 'first run'\n'exit 3'\n");
    EXPECT_EQ(RunCatchingConsole("S"), "");
    const std::string first = Read(kPostScanOutput);
    EXPECT_NE(first.find("first run\n"), std::string::npos) << first;
    // The failed command's trace, after what the script said before it.
    EXPECT_GT(first.find("RC=3"), first.find("first run\n")) << first;

    // A syntax error: the interpreter's complaint names the script and the line.
    Write(kPostScanScript, "say 'second run'\nif then\n");
    EXPECT_EQ(RunCatchingConsole("S"), "");
    const std::string second = Read(kPostScanOutput);
    EXPECT_EQ(second.find("first run"), std::string::npos) << second;
    EXPECT_NE(second.find("Error"), std::string::npos) << second;
    EXPECT_NE(second.find(kPostScanScript), std::string::npos) << second;
}

TEST_F(ScriptRunnerTest, MissingScriptIsSkippedWithoutATrace) {
    EXPECT_EQ(RunCatchingConsole("S"), "");
    EXPECT_EQ(access(kPostScanOutput, F_OK), -1);
}

TEST_F(ScriptRunnerTest, DaemonsSignalHandlingStaysAndCommandsGetTheDefaults) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);

    // What a command finds it was started with, ignored and blocked: its own view, as the
    // shell that starts it may block signals for a moment while it forks.
    Write(kPostScanScript, "'grep -E \"^Sig(Ign|Blk):\" /proc/self/status > signals.txt'\n");
    EXPECT_EQ(RunCatchingConsole("S"), "");
    EXPECT_EQ(RunCatchingConsole("S"), "");

    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGTERM, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "the interpreter's handler stayed behind";
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);

    // The daemon's SIGTERM and SIGUSR1 do not reach the commands (the interpreter itself
    // leaves the two signals that the C library reserves for its threads ignored).
    const std::string signals = Read("signals.txt");
    EXPECT_EQ(SignalSet(signals, "SigIgn:") & Bit(SIGTERM), 0u) << signals;
    EXPECT_EQ(SignalSet(signals, "SigBlk:") & Bit(SIGUSR1), 0u) << signals;
}

TEST_F(ScriptRunnerTest, RunningScriptHoldsNoDescriptorOfTheDaemon) {
    // A descriptor without close-on-exec, as a library could leave one; a forked interpreter
    // would hold even those with it.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Write(kPostScanScript, "'touch running'\n'while [ ! -e go ]; do sleep 0.05; done'\n");
    std::thread script([this] { runner_.Run(kPostScanScript, "S"); });
    for (int wait = 0; wait < kStartWaits && access("running", F_OK) != 0; ++wait) {
        std::this_thread::sleep_for(kStartPause);
    }
    EXPECT_EQ(access("running", F_OK), 0) << "the script did not start";

    // With this process's write end closed, the reader sees the end at once unless the
    // script's process still holds a copy.
    close(ends[1]);
    pollfd reader{ends[0], POLLIN, 0};
    const bool ended = poll(&reader, 1, kEndWaitMs) == 1;
    EXPECT_TRUE(ended) << "the script holds the daemon's descriptor";
    char byte = 0;
    if (ended) {
        EXPECT_EQ(read(ends[0], &byte, 1), 0);
    }
    Write("go", "");
    script.join();
    close(ends[0]);
}

}  // namespace
}  // namespace nodulex
