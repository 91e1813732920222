// The spool of scans over bytes from the input: as one record's payload, what decodes encodes
// back to the same bytes (nothing read is dropped or made up); as the frames of a spool file,
// the file opens, every scan it holds reads back whole and leaves it, and the cut file is never
// longer than what was there.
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

constexpr char kHeader[] = "Nodulex scan spool 1\n";

void CheckPayload(std::string_view payload) {
    std::uint64_t number = 0;
    const std::optional<history::SpooledScan> scan = history::DecodeSpooledScan(payload, number);
    if (scan) {
        NODULEX_FUZZ_CHECK(history::EncodeSpooledScan(number, *scan) == payload);
    }
}

void CheckFile(std::string_view frames) {
    const std::string file = std::string(kHeader) + std::string(frames);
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
    nodulex::CheckFile(input);
    return 0;
}
