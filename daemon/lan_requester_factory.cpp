#include "daemon/lan_requester_factory.h"

namespace nodulex {

std::unique_ptr<NetbiosPhase> MakeNetbiosPhase() {
    return std::make_unique<NoRequester>();
}

}  // namespace nodulex
