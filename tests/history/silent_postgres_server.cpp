/*
 * Plays the server's side of the PostgreSQL start-up over a Unix socket and then falls silent. The
 * constructor makes the folder, the socket and a stop pipe and starts one thread; that thread
 * polls them all, takes each new connection through its start-up, and afterwards reads and
 * discards whatever arrives. The destructor writes to the pipe, joins the thread, and only then
 * closes the descriptors and deletes the folder.
 */
#include "history/silent_postgres_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace nodulex::testing {

namespace {

constexpr int kPort = 5432;                      // the socket's name: .s.PGSQL.5432
constexpr std::uint32_t kCancelCode = 80877102;  // the protocol's request codes
constexpr std::uint32_t kSslCode = 80877103;
constexpr std::uint32_t kGssCode = 80877104;
// Sent to the client in the start-up answer. A cancel request is counted whatever process id and
// key it carries.
constexpr std::uint32_t kBackendPid = 4242;
constexpr std::uint32_t kBackendKey = 0x5eed;

// A stream may hand over fewer bytes than asked for, so this reads on until size is reached. The
// end of the stream and an error both give false.
bool ReadExactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void Put32(std::string& out, std::uint32_t value) {
    const std::uint32_t network = htonl(value);
    out.append(reinterpret_cast<const char*>(&network), sizeof network);
}

void Message(std::string& out, char type, std::string_view body) {
    out += type;
    // The length counts its own 4 bytes and the body but not the type byte: for the body "I" it is
    // 5.
    Put32(out, static_cast<std::uint32_t>(body.size() + 4));
    out.append(body);
}

std::string ParameterStatus(std::string_view name, std::string_view value) {
    std::string body(name);
    body += '\0';
    body += value;
    body += '\0';
    return body;
}

}  // namespace

SilentPostgresServer::SilentPostgresServer(Silence silence) : silence_(silence) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nodulex-silent-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || pipe(stopPipe_) != 0) {
        return;
    }
    folder_ = pattern;
    // From here listener_ tells whether the server runs: every failure leaves it at -1, and
    // ConnInfo then gives "".
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // libpq builds this same name from the folder given as host and the port.
    const std::string path = folder_ + "/.s.PGSQL." + std::to_string(kPort);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    // Started after listen, so a client may connect as soon as the constructor has returned, even
    // before the thread accepts.
    thread_ = std::thread([this] { Serve(); });
}

SilentPostgresServer::~SilentPostgresServer() {
    if (thread_.joinable()) {
        // The poll in Serve has no time limit; this byte is what wakes it to end.
        if (write(stopPipe_[1], "x", 1) != 1) {
            // the thread ends with the process
        }
        // The thread still uses the descriptors closed below, so it has to be finished first.
        thread_.join();
    }
    for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SilentPostgresServer::ConnInfo() const {
    if (listener_ < 0) {
        return "";
    }
    return "host=" + folder_ + " port=" + std::to_string(kPort) +
           " dbname=nodulex user=nodulex sslmode=disable gssencmode=disable";
}

// One thread for every connection at once: the silent ones are never let go.
void SilentPostgresServer::Serve() {
    std::vector<int> open;
    std::vector<pollfd> watched;
    for (;;) {
        // Rebuilt each round: the stop pipe at 0, the listener at 1, the open connections from 2
        // on.
        watched = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const int fd : open) {
            watched.push_back({fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                Talk(connection);
                // Kept even if the start-up failed or was a cancel: the next rounds read its end
                // and close it here, in one place.
                open.push_back(connection);
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            char sink[4096];
            if (read(watched[i].fd, sink, sizeof sink) <= 0) {  // what comes is never answered
                close(watched[i].fd);
                std::erase(open, watched[i].fd);
            }
        }
    }
    for (const int fd : open) {
        close(fd);
    }
}

// The start-up of one connection: requests for encryption are declined, a cancel request is
// counted and its connection closed, a start-up message is answered as a server that trusts
// the user does, unless the server is silent from the start.
void SilentPostgresServer::Talk(int connection) {
    if (silence_ == Silence::kAtStartUp) {
        return;
    }
    for (;;) {
        std::uint32_t header[2] = {};
        if (!ReadExactly(connection, header, sizeof header)) {
            return;
        }
        const std::uint32_t length = ntohl(header[0]);
        const std::uint32_t code = ntohl(header[1]);
        // The length includes the 8 bytes already read: a cancel request of 16 leaves 8. A length
        // below 8 gives 0 instead of wrapping round to a huge size.
        std::vector<char> rest(length > sizeof header ? length - sizeof header : 0);
        if (!rest.empty() && !ReadExactly(connection, rest.data(), rest.size())) {
            return;
        }
        if (code == kSslCode || code == kGssCode) {
            if (write(connection, "N", 1) != 1) {
                return;
            }
            // After the refusal the client may go on with another request on the same connection.
            continue;
        }
        if (code == kCancelCode) {
            ++cancels_;
            // Only shut down, not closed: Serve still adds the descriptor to its list and closes
            // it there.
            shutdown(connection, SHUT_RDWR);
            return;
        }
        break;
    }
    std::string answer;
    std::string ok;
    Put32(ok, 0);
    Message(answer, 'R', ok);
    Message(answer, 'S', ParameterStatus("server_encoding", "UTF8"));
    Message(answer, 'S', ParameterStatus("client_encoding", "UTF8"));
    Message(answer, 'S', ParameterStatus("server_version", "15.0"));
    Message(answer, 'S', ParameterStatus("integer_datetimes", "on"));
    std::string key;
    Put32(key, kBackendPid);
    Put32(key, kBackendKey);
    Message(answer, 'K', key);
    // Ready for a query, outside a transaction; the client takes the connection as made and sends
    // its query into the silence.
    Message(answer, 'Z', "I");
    if (write(connection, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
        return;
    }
}

}  // namespace nodulex::testing
