// What kind of device a host is, from the DNS-SD service types it announces.
#pragma once

#include <span>
#include <string>

#include "history/inventory_types.h"

namespace nodulex::mdns {

// The kind the first matching type of the map gives, the map's order deciding between a host's
// types (a printer that also offers _http._tcp stays a printer); "" when none matches. The
// map, most telling first:
//   printer     _ipp._tcp _ipps._tcp _printer._tcp _pdl-datastream._tcp _scanner._tcp _uscan._tcp
//   camera      _rtsp._tcp _axis-video._tcp
//   speaker     _raop._tcp _spotify-connect._tcp _sonos._tcp
//   media       _googlecast._tcp _airplay._tcp _mediaremotetv._tcp _daap._tcp
//   smart home  _hap._tcp _homekit._tcp _matter._tcp _matterc._udp _hue._tcp
//   NAS         _afpovertcp._tcp _nfs._tcp _smb._tcp (with none of the computer's types)
//   computer    _ssh._tcp _sftp-ssh._tcp _workstation._tcp _rfb._tcp _device-info._tcp
// A speaker (_raop._tcp) that also offers _airplay._tcp is a media box: Apple TVs offer both,
// speakers only _raop._tcp. File sharing on a host that also offers a shell is a computer.
std::string KindOf(std::span<const history::Service> services);

}  // namespace nodulex::mdns
