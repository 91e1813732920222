// A capture socket that also keeps, for its reader's caller, who answered in the packets read
// through it: the window sweep reads its replies from the capture that records every answer,
// and so sees each packet once.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "daemon/packet/arp_answers.h"
#include "daemon/packet/arp_frame.h"
#include "daemon/packet/arp_socket.h"

namespace nodulex {

class ArpReplyTap : public ArpSocket {
  public:
    explicit ArpReplyTap(ArpSocket& socket) : socket_(socket) {}

    bool Open(int kernelIndex) override { return socket_.Open(kernelIndex); }
    int WaitReadable(std::chrono::microseconds timeout) override {
        return socket_.WaitReadable(timeout);
    }
    long Receive(std::span<uint8_t> buffer) override;
    void Close() override { socket_.Close(); }

    // The answers read since the last call (sender address in network byte order, MAC), in
    // the order they came; as many as one look of the capture reads at most, the first.
    std::vector<std::pair<uint32_t, HardwareAddress>> TakeHeard() {
        return std::exchange(heard_, {});
    }

  private:
    ArpSocket& socket_;
    std::vector<std::pair<uint32_t, HardwareAddress>> heard_;
};

}  // namespace nodulex
