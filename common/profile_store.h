// Profile files: named binary values under an application name, kept as text
// (format described in docs/profile-format.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nodulex {

// A profile is replaced through a temporary file in its folder named after it: the profile's
// name, this infix and six random letters and digits.
inline constexpr char kProfileTemporaryInfix[] = ".tmp.";

// How a symbolic link at a profile's name is met. A write never goes through one (the rename
// replaces the link itself); a read does, unless the profile is one of a program's own files
// that a client may fetch: there a link is taken as no profile at all, so that a link planted
// at the name cannot hand out the file it names.
enum class ProfileLink { ReadThrough, TakeAsAbsent };

using ProfileValue = std::vector<uint8_t>;
using ProfileApplication = std::map<std::string, ProfileValue>;
using ProfileContents = std::map<std::string, ProfileApplication>;

// Why a profile could not be read: the file's own error, or the first line that is not part of a
// profile and what is wrong with it.
struct ProfileError {
    int systemError = 0;   // errno of a file that could not be read; 0 when it did not parse
    std::size_t line = 0;  // the first line that did not parse, counted from 1
    std::string reason;    // what is wrong with that line
};

// Parses a whole profile file; std::nullopt when any line is malformed, and then `error`, when
// given, names the first such line.
std::optional<ProfileContents> ParseProfile(std::span<const uint8_t> text,
                                            ProfileError* error = nullptr);
// One line for the operator: "NODULEX.INI line 3: ..." or "NODULEX.INI: Permission denied".
std::string DescribeProfileError(const std::string& fileName, const ProfileError& error);
// The file's text for these contents; ParseProfile(FormatProfile(c)) == c for every c whose names
// Profile::Write accepts.
std::string FormatProfile(const ProfileContents& contents);

class Profile {
  public:
    // An absent file opens as an empty profile; one that cannot be read or parsed does not open,
    // and then `error`, when given, says why.
    static std::optional<Profile> Open(const std::string& fileName, ProfileError* error = nullptr,
                                       ProfileLink link = ProfileLink::ReadThrough);
    static std::optional<Profile> Open(const std::string& fileName, ProfileLink link);
    // A profile of these contents that belongs to no file, such as one received over a port;
    // Close has nowhere to write it.
    static Profile InMemory(ProfileContents contents = {});

    std::optional<std::size_t> QuerySize(const std::string& application,
                                         const std::string& key) const;
    // Copies at most buffer.size() bytes of the stored value; bytes of the buffer beyond what is
    // stored stay as they were. Returns the number of bytes copied, or std::nullopt when the key
    // does not exist.
    std::optional<std::size_t> QueryData(const std::string& application, const std::string& key,
                                         std::span<uint8_t> buffer) const;
    // Returns false for a name that the file format cannot hold.
    bool Write(const std::string& application, const std::string& key,
               std::span<const uint8_t> data);
    void DeleteApplication(const std::string& application);

    // Writes the profile, when changed, to a temporary file renamed over the old one, so a reader
    // sees either the old or the new whole file. Returns false when writing failed.
    bool Close();

    const ProfileContents& contents() const { return contents_; }

  private:
    Profile(std::string fileName, ProfileLink link, ProfileContents contents)
        : fileName_(std::move(fileName)), link_(link), contents_(std::move(contents)) {}

    std::string fileName_;
    ProfileLink link_;
    ProfileContents contents_;
    bool changed_ = false;
};

// The per-user profile: $XDG_CONFIG_HOME/nodulex/user.ini, else ~/.config/nodulex/user.ini.
std::string UserProfilePath();
// Writes one value into the per-user profile, creating its folder when needed.
bool WriteUserProfileData(const std::string& application, const std::string& key,
                          std::span<const uint8_t> data);

}  // namespace nodulex
