/*
 * Keeps binary values under application and key names in a text file of sections and hex digits.
 * Profile::Open reads the file whole and ParseProfile turns it into nested maps; queries, Write
 * and DeleteApplication work on these maps alone. Nothing reaches the disk before Close, which
 * formats all the contents anew and replaces the file, and does so only when something changed.
 * The way a symbolic link is met is chosen at Open and kept for Close, so that reading and
 * replacing agree on it.
 */
#include "common/profile_store.h"

#include "common/own_file.h"
#include "common/printable_text.h"
#include "common/readiness.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace nodulex {

namespace {

constexpr mode_t kReplacementStartMode = 0600;   // until it has the old file's mode
constexpr mode_t kUserProfileFolderMode = 0700;  // folders made for the per-user profile
constexpr char kHexDigits[] = "0123456789abcdef";

// The blanks trimmed around names and values. A line never holds '\n'; a '\r' at its end is the
// CR of a CR LF line end.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, nothing is copied; a text of blanks alone gives an
// empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether `name` survives a write and a parse unchanged as an application or key name.
bool IsStorableName(std::string_view name) {
    // ParseProfile refuses an empty name and trims blanks at the ends, so such a name would not
    // come back as it was.
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) {
        return false;
    }
    // A key line starting with one of these would be read back as a comment and the value lost.
    if (name.front() == ';' || name.front() == '#') {
        return false;
    }
    // The parser splits a line at its first "=", so a key "a=b" would come back as "a".
    // Application and key names share one rule, though each needs only a part of it.
    return name.find_first_of("=[]\r\n") == std::string_view::npos;
}

// Parses the digits of a value; on failure `reason` says what is wrong with them.
std::optional<ProfileValue> ParseHex(std::string_view digits, std::string& reason) {
    // All digits are checked before any is converted, so the loop below can compute without
    // looking for negative results.
    for (const char c : digits) {
        if (HexDigitValue(c) < 0) {
            reason = QuotedForMessage(std::string_view(&c, 1)) + " is not a hex digit";
            return std::nullopt;
        }
    }
    // No digits at all is an even number: "key =" gives an empty value, which is not the same as a
    // missing key.
    if (digits.size() % 2 != 0) {
        reason = "odd number of hex digits (" + std::to_string(digits.size()) + ")";
        return std::nullopt;
    }
    ProfileValue value;
    value.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // "1f" gives 1 * 16 + 15 = 31.
        value.push_back(
            static_cast<uint8_t>(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1])));
    }
    return value;
}

// Writes all of `data`, going on after a short write or a signal.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After a short write, say 4 of 10 bytes, the next round goes on with the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads the whole file. An absent file gives an empty text, and so does a symbolic link taken
// as absent; nullopt when it cannot be read, and then `error` holds the reason (errno).
std::optional<std::string> ReadWholeFile(const std::string& fileName, ProfileLink link,
                                         int& error) {
    const bool linkAbsent = link == ProfileLink::TakeAsAbsent;
    // With O_NOFOLLOW, a link as the last part of the name makes open fail with ELOOP. Without it,
    // ELOOP means that the links could not be resolved, which stays an error.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | (linkAbsent ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT || (errno == ELOOP && linkAbsent)) {
            return std::string();
        }
        error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved before close, which may change errno.
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// "/a/user.ini" gives "/a", "/user.ini" gives "/" and "user.ini" gives ".", so the result can
// always be opened as a folder.
std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return fileName.substr(0, slash);
}

// Makes the rename itself durable; best effort, since the new file is already complete.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces `fileName` by a file holding `text`: written to a temporary file in the same folder,
// flushed to disk, then renamed over the target, so a reader or a crash sees either the old or the
// new whole file.
bool ReplaceFile(const std::string& fileName, const std::string& text, ProfileLink link) {
    struct stat old {};
    // A link taken as absent lends its file's mode neither.
    const int found = link == ProfileLink::TakeAsAbsent ? ::lstat(fileName.c_str(), &old)
                                                        : ::stat(fileName.c_str(), &old);
    // lstat describes a link itself, so a link taken as absent is found here and counted as no old
    // file. A file that stat cannot reach is likewise treated as new.
    const bool replacing = found == 0 && !S_ISLNK(old.st_mode);

    // A new profile gets what the reports get (the umask decides); a replacement starts private
    // and takes the old file's mode.
    std::string tempName;
    // The temporary file lies in the target's own folder because rename does not work across file
    // systems.
    const int fd =
        CreateTemporaryBeside(fileName + kProfileTemporaryInfix,
                              replacing ? kReplacementStartMode : kOwnFileMode, tempName);
    if (fd < 0) {
        return false;
    }
    // The order matters: the mode is set before any content is in the file, and the content is on
    // disk before the rename gives it the real name. fchmod is used since the umask does not trim
    // its bits; 07777 leaves out the file type.
    bool ok = (!replacing || ::fchmod(fd, old.st_mode & 07777) == 0) && WriteAll(fd, text) &&
              ::fsync(fd) == 0;
    // close can still report a failed write, so its result is checked before the old file is given
    // up.
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && ::rename(tempName.c_str(), fileName.c_str()) != 0) {
        ok = false;
    }
    // On every failure here the temporary file still has its own name and the target is untouched,
    // so removing the former leaves things as they were.
    if (!ok) {
        ::unlink(tempName.c_str());
        return false;
    }
    SyncFolder(FolderOf(fileName));
    return true;
}

// Creates every missing folder of `folder`, each with `mode`; existing ones stay as they are.
bool MakeFolders(const std::string& folder, mode_t mode) {
    // The search starts at 1 to skip a leading slash. "/home/u/.config" is made as "/home",
    // "/home/u" and then the whole path, for which `end` is npos.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string prefix = folder.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the end result is
    // checked to be a folder. An empty `folder` fails here as well.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    // sysconf gives -1 when the system names no size for the buffer.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        size = 16384;
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
    // pw_dir points into `buffer`, so the path is copied into the returned string before the
    // buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

}  // namespace

std::optional<ProfileContents> ParseProfile(std::span<const uint8_t> text, ProfileError* error) {
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    ProfileContents contents;
    // Points into `contents`; a std::map does not move its elements when others are added, so the
    // pointer stays good while sections are read.
    ProfileApplication* section = nullptr;
    std::size_t lineNumber = 0;
    // Takes the line number by reference and so reports the line being read. The system error of 0
    // is what tells DescribeProfileError that this was a parse error.
    const auto fail = [&](std::string reason) -> std::optional<ProfileContents> {
        if (error != nullptr) {
            *error = {0, lineNumber, std::move(reason)};
        }
        return std::nullopt;
    };

    std::size_t begin = 0;
    while (begin < all.size()) {
        std::size_t end = all.find('\n', begin);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const std::string_view line = Trim(all.substr(begin, end - begin));
        // For a last line without a line feed this is one past the size, which ends the loop.
        begin = end + 1;
        ++lineNumber;

        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // This also refuses a lone "[", so the line has at least two characters and size() - 2
            // below cannot wrap around.
            if (line.back() != ']') {
                return fail("a section line must end in \"]\"");
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) {
                return fail("empty section name");
            }
            if (name.find_first_of("[]") != std::string_view::npos) {
                return fail("section name " + QuotedForMessage(name) + " holds \"[\" or \"]\"");
            }
            // A section without keys is kept too, and a name that comes up again goes on with the
            // section already there.
            section = &contents[std::string(name)];
            continue;
        }
        // Only the first "=" splits the line; a further one belongs to the value, where ParseHex
        // refuses it.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("no \"=\": neither a [section], a comment nor a key = value line");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) {
            return fail("empty key name");
        }
        if (section == nullptr) {
            return fail("key " + QuotedForMessage(key) + " before the first [section]");
        }
        std::string reason;
        std::optional<ProfileValue> value = ParseHex(Trim(line.substr(equals + 1)), reason);
        if (!value) {
            return fail("value of " + QuotedForMessage(key) + ": " + reason);
        }
        (*section)[std::string(key)] = std::move(*value);  // a later duplicate wins
    }
    return contents;
}

std::string DescribeProfileError(const std::string& fileName, const ProfileError& error) {
    if (error.systemError != 0) {
        return fileName + ": " + std::strerror(error.systemError);
    }
    return fileName + " line " + std::to_string(error.line) + ": " + error.reason;
}

// Sections and keys come out in the order of the maps, not of the file once read, and comments do
// not come out, as ParseProfile does not keep them. A section without keys is written as its
// header alone.
std::string FormatProfile(const ProfileContents& contents) {
    std::string text;
    bool first = true;
    for (const auto& [application, keys] : contents) {
        if (!first) {
            text += '\n';
        }
        first = false;
        text += '[';
        text += application;
        text += "]\n";
        for (const auto& [key, value] : keys) {
            text += key;
            text += " =";
            // An empty value is written as "key =" with no blank behind it, which ParseHex reads
            // back as empty.
            if (!value.empty()) {
                text += ' ';
                for (const uint8_t byte : value) {
                    text += kHexDigits[byte >> 4];
                    text += kHexDigits[byte & 0x0f];
                }
            }
            text += '\n';
        }
    }
    return text;
}

std::optional<Profile> Profile::Open(const std::string& fileName, ProfileLink link) {
    return Open(fileName, nullptr, link);
}

std::optional<Profile> Profile::Open(const std::string& fileName, ProfileError* error,
                                     ProfileLink link) {
    int systemError = 0;
    std::optional<std::string> text = ReadWholeFile(fileName, link, systemError);
    if (!text) {
        if (error != nullptr) {
            *error = {systemError, 0, std::string()};
        }
        return std::nullopt;
    }
    // The empty text that stands for an absent file parses to empty contents; this is how such a
    // file opens as an empty profile.
    std::optional<ProfileContents> contents = ParseProfile(
        std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()), error);
    if (!contents) {
        return std::nullopt;
    }
    return Profile(fileName, link, std::move(*contents));
}

Profile Profile::InMemory(ProfileContents contents) {
    return Profile(std::string(), ProfileLink::ReadThrough, std::move(contents));
}

std::optional<std::size_t> Profile::QuerySize(const std::string& application,
                                              const std::string& key) const {
    const auto section = contents_.find(application);
    if (section == contents_.end()) {
        return std::nullopt;
    }
    const auto entry = section->second.find(key);
    if (entry == section->second.end()) {
        return std::nullopt;
    }
    // 0 means a stored empty value, std::nullopt a missing one.
    return entry->second.size();
}

std::optional<std::size_t> Profile::QueryData(const std::string& application,
                                              const std::string& key,
                                              std::span<uint8_t> buffer) const {
    const auto section = contents_.find(application);
    if (section == contents_.end()) {
        return std::nullopt;
    }
    const auto entry = section->second.find(key);
    if (entry == section->second.end()) {
        return std::nullopt;
    }
    const ProfileValue& value = entry->second;
    // A value of 8 bytes and a buffer of 4 give 4, with no sign that the value was cut; QuerySize
    // tells the full size.
    const std::size_t count = std::min(value.size(), buffer.size());
    // An empty vector or span may have a null data pointer, which memcpy must not be given even
    // for 0 bytes.
    if (count > 0) {
        std::memcpy(buffer.data(), value.data(), count);
    }
    return count;
}

bool Profile::Write(const std::string& application, const std::string& key,
                    std::span<const uint8_t> data) {
    // Both names are checked before the maps are touched, so a refused key does not leave a new
    // empty section behind.
    if (!IsStorableName(application) || !IsStorableName(key)) {
        return false;
    }
    const auto [entry, inserted] = contents_[application].try_emplace(key);
    ProfileValue& value = entry->second;
    // A new key counts as a change even with empty data, which would compare equal to its fresh
    // empty value. Writing the same bytes again changes nothing and spares Close the replacement.
    if (inserted || !std::equal(value.begin(), value.end(), data.begin(), data.end())) {
        value.assign(data.begin(), data.end());
        changed_ = true;
    }
    return true;
}

void Profile::DeleteApplication(const std::string& application) {
    if (contents_.erase(application) > 0) {
        changed_ = true;
    }
}

// Must be called for changes to be kept: the class has no destructor that would write them.
bool Profile::Close() {
    if (!changed_) {
        return true;
    }
    if (!ReplaceFile(fileName_, FormatProfile(contents_), link_)) {
        // `changed_` stays set, so a later Close tries again.
        return false;
    }
    changed_ = false;
    return true;
}

std::string UserProfilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is taken; a relative one is passed over like an unset variable, as it
    // would depend on the working folder.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/nodulex/user.ini";
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return std::string();
    }
    return home + "/.config/nodulex/user.ini";
}

bool WriteUserProfileData(const std::string& application, const std::string& key,
                          std::span<const uint8_t> data) {
    const std::string path = UserProfilePath();
    // The folder has to exist before Close, which creates its temporary file there. An empty path
    // means that no home folder was found.
    if (path.empty() || !MakeFolders(FolderOf(path), kUserProfileFolderMode)) {
        return false;
    }
    // A user profile that does not parse ends the call here, so its text is not overwritten; an
    // absent one starts empty.
    std::optional<Profile> profile = Profile::Open(path);
    if (!profile || !profile->Write(application, key, data)) {
        return false;
    }
    return profile->Close();
}

}  // namespace nodulex
