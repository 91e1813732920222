// The spool of scans over bytes from the input: as one record's payload, what decodes encodes
// back to the same bytes (nothing read is dropped or made up), and a record of a version
// before encodes to one of this version that decodes to the same scan; as the frames of a spool
// file, the file opens, every scan it holds reads back whole and leaves it, and the cut file is
// never longer than what was there.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "history/history_log.h"
#include "history/scan_spool.h"

namespace nodulex {
namespace {

constexpr char kHeader[] = "Nodulex scan spool 4\n";
constexpr char kHeaderVersion3[] = "Nodulex scan spool 3\n";
constexpr char kHeaderVersion2[] = "Nodulex scan spool 2\n";
constexpr char kHeaderVersion1[] = "Nodulex scan spool 1\n";
constexpr char kScanPayload = 5;  // a record's first byte in a spool of this version

void CheckPayload(std::string_view payload) {
    std::uint64_t number = 0;
    const std::optional<history::SpooledScan> scan = history::DecodeSpooledScan(payload, number);
    if (!scan) {
        return;
    }
    const std::string encoded = history::EncodeSpooledScan(number, *scan);
    if (payload.front() == kScanPayload) {
        NODULEX_FUZZ_CHECK(encoded == payload);
        return;
    }
    std::uint64_t again = 0;
    const std::optional<history::SpooledScan> same = history::DecodeSpooledScan(encoded, again);
    NODULEX_FUZZ_CHECK(same && again == number && *same == *scan);
}

void CheckFile(std::string_view frames, const char* header) {
    const std::string file = std::string(header) + std::string(frames);
    const std::string path = fuzz::WriteScratchFile(history::kSpoolFileName, fuzz::AsBytes(file));
    history::HistoryLog log(fuzz::ScratchPath("history.log"));
    history::ScanSpool spool(path, {}, log);
    std::string error;
    NODULEX_FUZZ_CHECK(spool.Open(error));
    NODULEX_FUZZ_CHECK(!fuzz::FileExists(path) || std::filesystem::file_size(path) <= file.size());
    const std::size_t held = spool.size();
    std::size_t read = 0;
    history::ScanSpool::Number number = 0;
    while (std::optional<history::SpooledScan> scan = spool.Front(number, error)) {
        ++read;
        spool.Remove(number, error);
    }
    NODULEX_FUZZ_CHECK(read == held && spool.empty());
    NODULEX_FUZZ_CHECK(!fuzz::FileExists(path));
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = nodulex::fuzz::AsText({data, size});
    nodulex::CheckPayload(input);
    nodulex::CheckFile(input, nodulex::kHeader);
    nodulex::CheckFile(input, nodulex::kHeaderVersion3);
    nodulex::CheckFile(input, nodulex::kHeaderVersion2);
    nodulex::CheckFile(input, nodulex::kHeaderVersion1);
    return 0;
}
