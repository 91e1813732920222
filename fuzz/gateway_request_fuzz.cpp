// One gateway request from the environment to the page, with a daemon link that answers from
// the input instead of the network. Input: one control byte, then REQUEST_METHOD, CONTENT_TYPE,
// CONTENT_LENGTH and the request body, each ended by a NUL byte, then the result file the link
// "receives". The control byte says which of the three variables are set (bits 0-2), whether
// the address resolves (bit 3), whether the "Run" connection opens (bit 4), and how fetching
// the result ends (bits 5-6: received, connect failed, receive failed, received).
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/limits.h"
#include "fuzz/fuzz_support.h"
#include "gateway/cgi_request.h"
#include "gateway/page.h"
#include "gateway/request_handling.h"

namespace nodulex {
namespace {

constexpr uint8_t kMethodSet = 1 << 0;
constexpr uint8_t kTypeSet = 1 << 1;
constexpr uint8_t kLengthSet = 1 << 2;
constexpr uint8_t kResolves = 1 << 3;
constexpr uint8_t kRunConnects = 1 << 4;
constexpr unsigned kFetchShift = 5;
constexpr uint8_t kFetchMask = 0x03;
constexpr char kServerAddress[] = "192.0.2.1";  // a documentation address; nothing is sent
constexpr char kListName[] = "oui.lst";
constexpr char kTemporaryName[] = "Nodulex-fuzz.Tmp";
constexpr char kAllowListName[] = "NX_View.allow";  // never written
constexpr std::string_view kManufacturers =
    "0000-0c Cisco Systems, Inc\n"
    "0003-93 Apple, Inc.\n"
    "001b-21 Intel Corporate\n"
    "0050-56 VMware, Inc.\n"
    "00e0-4c REALTEK SEMICONDUCTOR CORP.\n"
    "3c5a-b4 Google, Inc.\n";
// The page's own markup; every other '<' or '>' of the input must have been escaped.
constexpr std::string_view kOwnTags[] = {"html",  "/html",  "head", "/head", "title", "/title",
                                         "body",  "/body",  "h2",   "/h2",   "h3",    "/h3",
                                         "table", "/table", "tr",   "/tr",   "td",    "/td",
                                         "div",   "/div",   "form", "/form", "input", "br"};

// Takes the next NUL-ended part of the input; the rest when there is no NUL.
std::string_view NextPart(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

class InputDaemonLink final : public DaemonLink {
  public:
    InputDaemonLink(uint8_t control, std::string_view resultFile, std::string temporary)
        : control_(control), resultFile_(resultFile), temporary_(std::move(temporary)) {}

    std::optional<sockaddr_in> Resolve(const std::string& host) override {
        NODULEX_FUZZ_CHECK(!host.empty() && host.size() <= kMaxFormAddress);
        if ((control_ & kResolves) == 0) {
            return std::nullopt;
        }
        sockaddr_in server{};
        server.sin_addr.s_addr = inet_addr(kServerAddress);
        return server;
    }

    bool SendRun(const sockaddr_in& server, std::string_view password) override {
        CheckServer(server, password);
        return (control_ & kRunConnects) != 0;
    }

    FetchOutcome FetchResultFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName) override {
        CheckServer(server, password);
        NODULEX_FUZZ_CHECK(fileName == temporary_);
        switch ((control_ >> kFetchShift) & kFetchMask) {
            case 1:
                return FetchOutcome::ConnectFailed;
            case 2:
                return FetchOutcome::ReceiveFailed;
            default:
                break;
        }
        // As the real link does: created only where nothing of that name exists.
        const int file = open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        NODULEX_FUZZ_CHECK(file >= 0);
        const bool written = write(file, resultFile_.data(), resultFile_.size()) ==
                             static_cast<ssize_t>(resultFile_.size());
        NODULEX_FUZZ_CHECK(close(file) == 0 && written);
        return FetchOutcome::Received;
    }

  private:
    static void CheckServer(const sockaddr_in& server, std::string_view password) {
        NODULEX_FUZZ_CHECK(server.sin_family == AF_INET);
        NODULEX_FUZZ_CHECK(server.sin_addr.s_addr == inet_addr(kServerAddress));
        NODULEX_FUZZ_CHECK(password.size() <= kMaxClientPassword);
        // No control character ever reaches the daemon.
        for (const char c : password) {
            NODULEX_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        }
    }

    uint8_t control_;
    std::string_view resultFile_;
    std::string temporary_;
};

bool IsOwnTag(std::string_view tag) {
    const std::string_view name = tag.substr(0, tag.find(' '));
    for (const std::string_view own : kOwnTags) {
        if (name == own) {
            return true;
        }
    }
    return false;
}

void CheckMarkup(std::string_view page) {
    for (std::size_t at = 0; at < page.size();) {
        const std::size_t open = page.find('<', at);
        const std::size_t close = page.find('>', at);
        if (open == std::string_view::npos) {
            NODULEX_FUZZ_CHECK(close == std::string_view::npos);
            return;
        }
        NODULEX_FUZZ_CHECK(close != std::string_view::npos && open < close);
        const std::string_view tag = page.substr(open + 1, close - open - 1);
        NODULEX_FUZZ_CHECK(tag.find('<') == std::string_view::npos && IsOwnTag(tag));
        at = close + 1;
    }
}

const GatewayFiles& Files() {
    // No list of allowed daemons: every request may go on to the link.
    static const GatewayFiles files{
        .manufacturers = fuzz::WriteScratchFile(kListName, fuzz::AsBytes(kManufacturers)),
        .allowedDaemons = fuzz::ScratchPath(kAllowListName),
        .temporary = fuzz::ScratchPath(kTemporaryName)};
    return files;
}

std::optional<std::string> Variable(uint8_t control, uint8_t bit, std::string_view value) {
    return (control & bit) != 0 ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    std::string_view input = fuzz::AsText({data + 1, size - 1});
    CgiEnvironment environment;
    environment.requestMethod = Variable(control, kMethodSet, NextPart(input));
    environment.contentType = Variable(control, kTypeSet, NextPart(input));
    environment.contentLength = Variable(control, kLengthSet, NextPart(input));
    const std::string_view body = NextPart(input);

    const GatewayFiles& files = Files();
    InputDaemonLink link(control, input, files.temporary);
    int bodyReads = 0;
    const std::string page = HandleRequest(
        environment,
        [&](std::size_t limit) {
            NODULEX_FUZZ_CHECK(CheckCgiEnvironment(environment).empty());
            NODULEX_FUZZ_CHECK(limit <= kMaxRequestBody);
            ++bodyReads;
            fuzz::MemoryStream stream(fuzz::AsBytes(body));
            return ReadRequestBody(stream.get(), limit);
        },
        link, files);

    NODULEX_FUZZ_CHECK(bodyReads <= 1);
    NODULEX_FUZZ_CHECK(page.starts_with(kPageHead));
    NODULEX_FUZZ_CHECK(page.ends_with("</html>"));
    CheckMarkup(std::string_view(page).substr(std::string_view(kPageHead).find('<')));
    // Whatever happened, the request leaves no temporary file behind.
    NODULEX_FUZZ_CHECK(!fuzz::FileExists(files.temporary));
    return 0;
}
