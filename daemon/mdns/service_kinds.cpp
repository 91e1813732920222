#include "daemon/mdns/service_kinds.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace nodulex::mdns {

namespace {

struct KindRule {
    std::string_view type;
    std::string_view kind;
};

constexpr char kMedia[] = "media";
constexpr char kNas[] = "NAS";
constexpr char kComputer[] = "computer";

// Most telling first: a shell beats file sharing, and _device-info (which Macs and NAS boxes
// both announce) comes last.
constexpr std::array kRules{
    KindRule{"_ipp._tcp", "printer"},
    KindRule{"_ipps._tcp", "printer"},
    KindRule{"_printer._tcp", "printer"},
    KindRule{"_pdl-datastream._tcp", "printer"},
    KindRule{"_scanner._tcp", "printer"},
    KindRule{"_uscan._tcp", "printer"},
    KindRule{"_rtsp._tcp", "camera"},
    KindRule{"_axis-video._tcp", "camera"},
    KindRule{"_googlecast._tcp", kMedia},
    KindRule{"_airplay._tcp", kMedia},
    KindRule{"_mediaremotetv._tcp", kMedia},
    KindRule{"_raop._tcp", "speaker"},
    KindRule{"_spotify-connect._tcp", "speaker"},
    KindRule{"_sonos._tcp", "speaker"},
    KindRule{"_daap._tcp", kMedia},
    KindRule{"_hap._tcp", "smart home"},
    KindRule{"_homekit._tcp", "smart home"},
    KindRule{"_matter._tcp", "smart home"},
    KindRule{"_matterc._udp", "smart home"},
    KindRule{"_hue._tcp", "smart home"},
    KindRule{"_ssh._tcp", kComputer},
    KindRule{"_sftp-ssh._tcp", kComputer},
    KindRule{"_workstation._tcp", kComputer},
    KindRule{"_rfb._tcp", kComputer},
    KindRule{"_afpovertcp._tcp", kNas},
    KindRule{"_nfs._tcp", kNas},
    KindRule{"_smb._tcp", kNas},
    KindRule{"_device-info._tcp", kComputer},
};

bool Offers(std::span<const history::Service> services, std::string_view type) {
    return std::any_of(services.begin(), services.end(),
                       [&](const history::Service& s) { return s.type == type; });
}

}  // namespace

std::string KindOf(std::span<const history::Service> services) {
    for (const KindRule& rule : kRules) {
        if (Offers(services, rule.type)) {
            return std::string(rule.kind);
        }
    }
    return "";
}

}  // namespace nodulex::mdns
