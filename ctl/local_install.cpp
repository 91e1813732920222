#include "ctl/local_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/own_file.h"

namespace nodulex::ctl {

namespace {

bool Readable(const std::string& path) {
    std::string refusal;
    const int fd = OpenOwnFile(path, O_RDONLY, refusal);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

std::optional<std::string> FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> LocalFile(const std::string& name) {
    for (const std::string& path : {name, std::string(kInstallDirectory) + "/" + name}) {
        if (Readable(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::string LocalPlaces(const std::string& name) {
    return name + " here or in " + kInstallDirectory;
}

}  // namespace nodulex::ctl
