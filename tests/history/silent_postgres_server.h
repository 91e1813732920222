// A PostgreSQL server that stops answering: it listens on a Unix socket in a folder of its own,
// completes the start-up of every connection (no password, AuthenticationOk, ReadyForQuery) or,
// when asked to, not even that, and then reads what comes and never answers. Cancel requests
// are counted. For the client-side time limits of the queries and the inventory page.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace nodulex::testing {

class SilentPostgresServer {
  public:
    enum class Silence { kAfterStartUp, kAtStartUp };

    explicit SilentPostgresServer(Silence silence = Silence::kAfterStartUp);
    ~SilentPostgresServer();
    SilentPostgresServer(const SilentPostgresServer&) = delete;
    SilentPostgresServer& operator=(const SilentPostgresServer&) = delete;

    // A libpq connection string for it; "" when it could not start.
    std::string ConnInfo() const;
    // Cancel requests received so far.
    int Cancels() const { return cancels_; }

  private:
    void Serve();
    void Talk(int connection);

    Silence silence_;
    std::string folder_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> cancels_{0};
    std::thread thread_;
};

}  // namespace nodulex::testing
