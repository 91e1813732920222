#include "daemon/packet/arp_answers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace nodulex {

namespace {

// Larger than any ARP packet with its padding: a longer one is no ARP packet of Ethernet.
constexpr std::size_t kPacketBufferSize = 64;

}  // namespace

ArpAnswers::ArpAnswers(ArpSocket& socket, std::vector<std::pair<uint32_t, uint32_t>> spans)
    : socket_(socket), spans_(std::move(spans)) {}

bool ArpAnswers::Open(int kernelIndex) {
    errno = 0;
    open_ = socket_.Open(kernelIndex);
    if (!open_) {
        error_ = errno != 0 ? errno : EIO;
    }
    return open_;
}

void ArpAnswers::TakeWaiting() {
    std::array<uint8_t, kPacketBufferSize> buffer{};
    for (int taken = 0; open_ && taken < kMaxAnswerPacketsPerLook; ++taken) {
        if (packets_ >= kMaxAnswerPacketsPerSweep) {
            Close();  // what came so far is kept
            return;
        }
        errno = 0;
        const long length = socket_.Receive(buffer);
        if (length < 0) {
            Fail(errno != 0 ? errno : EIO);
            return;
        }
        if (length == 0) {
            return;
        }
        ++packets_;
        const std::size_t kept = std::min(static_cast<std::size_t>(length), buffer.size());
        if (const auto frame = ParseArpFrame(std::span(buffer).first(kept))) {
            Record(*frame);
        }
    }
}

void ArpAnswers::TakeUntil(Clock::TimePoint until, Clock& clock) {
    TakeWaiting();
    while (open_) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(until - clock.Now());
        if (left <= std::chrono::microseconds(0)) {
            return;
        }
        const int ready = socket_.WaitReadable(left);
        if (ready < 0) {
            Fail(errno != 0 ? errno : EIO);
            return;
        }
        if (ready == 0) {
            return;
        }
        TakeWaiting();
    }
}

void ArpAnswers::Close() {
    if (open_) {
        socket_.Close();
        open_ = false;
    }
}

const std::vector<HardwareAddress>& ArpAnswers::MacsOf(uint32_t address) const {
    static const std::vector<HardwareAddress> kNone;
    const auto found = macs_.find(address);
    return found != macs_.end() ? found->second : kNone;
}

void ArpAnswers::Fail(int error) {
    error_ = error;
    Close();
}

bool IsAnswerFromStation(const ArpFrame& frame) {
    const bool answer =
        frame.operation == kArpReply || (frame.operation == kArpRequest && IsGratuitous(frame));
    return answer && IsStationMac(frame.senderMac);
}

void ArpAnswers::Record(const ArpFrame& frame) {
    if (!IsAnswerFromStation(frame) || !Swept(frame.senderIp)) {
        return;
    }
    std::vector<HardwareAddress>& macs = macs_[frame.senderIp];
    if (macs.size() < kMaxAnswerMacsPerAddress &&
        std::find(macs.begin(), macs.end(), frame.senderMac) == macs.end()) {
        macs.push_back(frame.senderMac);
    }
}

bool ArpAnswers::Swept(uint32_t address) const {
    const uint32_t host = ntohl(address);
    return std::any_of(spans_.begin(), spans_.end(), [host](const auto& span) {
        return span.first <= host && host <= span.second;
    });
}

}  // namespace nodulex
