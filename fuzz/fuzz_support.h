// What the fuzz targets share: a check that stays on in release builds, a scratch folder on
// tmpfs for the readers that take a file name, and the input as a stdio stream.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// assert() is compiled out of RelWithDebInfo builds; a failed check must still reach libFuzzer
// as a crash with the condition that failed.
#define NODULEX_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::nodulex::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

namespace nodulex::fuzz {

// Where the scratch folders go: tools/fuzz.sh points this at a folder of its own on tmpfs.
inline constexpr char kScratchBaseVariable[] = "NODULEX_FUZZ_TMP";
inline constexpr char kDefaultScratchBase[] = "/dev/shm";

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A folder of this process's own, so parallel jobs never share a file; removed at exit.
class ScratchFolderOwner {
  public:
    ScratchFolderOwner() {
        const char* base = std::getenv(kScratchBaseVariable);
        path_ = std::string(base != nullptr ? base : kDefaultScratchBase) + "/nodulex-fuzz-" +
                std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            std::perror("nodulex fuzz: scratch folder");
            std::abort();
        }
    }
    ~ScratchFolderOwner() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolderOwner(const ScratchFolderOwner&) = delete;
    ScratchFolderOwner& operator=(const ScratchFolderOwner&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline const std::string& ScratchFolder() {
    static const ScratchFolderOwner folder;
    return folder.path();
}

inline std::string ScratchPath(std::string_view name) {
    return ScratchFolder() + "/" + std::string(name);
}

// Replaces the scratch file `name` by `bytes`; returns its path.
inline std::string WriteScratchFile(std::string_view name, std::span<const uint8_t> bytes) {
    const std::string path = ScratchPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    NODULEX_FUZZ_CHECK(out.good());
    return path;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The bytes as a read-only stream, NUL bytes included; the stream reads its own copy.
class MemoryStream {
  public:
    explicit MemoryStream(std::span<const uint8_t> bytes) : copy_(bytes.begin(), bytes.end()) {
        // fmemopen refuses an empty buffer; an empty stream is the same as an empty file.
        file_.reset(copy_.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(copy_.data(), copy_.size(), "r"));
        NODULEX_FUZZ_CHECK(file_ != nullptr);
    }
    std::FILE* get() const { return file_.get(); }

  private:
    std::vector<uint8_t> copy_;
    FilePtr file_;
};

}  // namespace nodulex::fuzz
