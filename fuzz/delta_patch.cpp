// What a delta update reads from a content server: the patch index "<app>.patches.json" and the
// patches it names. The first byte chooses: even, the rest is an index, which must read back as
// itself when it parses; odd, the rest is a patch, applied to a fixed old file with a target size
// taken from the next two bytes, which must never give more than that size.
#include "fuzz/FuzzSupport.h"
#include "hub/update/DeltaPatch.h"
#include "hub/update/PatchIndex.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The old file patches are applied to: the seeds' patches were made from these bytes.
std::string OldBytes() {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        auto index = hub::PatchIndex::Parse(fuzz::Text(data + 1, size - 1));
        if (index) {
            auto again = hub::PatchIndex::Parse(index->Json());
            fuzz::Require(again && again->app == index->app && again->files == index->files,
                          "an index that parses reads back as itself");
        }
        return 0;
    }
    if (size < 3) return 0;
    const int64_t target = (static_cast<int64_t>(data[1]) << 8 | data[2]) * 64;
    static const fs::path old = [] {
        const fs::path path = fuzz::Scratch() / "old";
        std::ofstream(path, std::ios::binary) << OldBytes();
        return path;
    }();
    const fs::path patch = fuzz::Scratch() / "patch", made = fuzz::Scratch() / "made";
    {
        std::ofstream out(patch, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 3), static_cast<std::streamsize>(size - 3));
    }
    std::error_code ec;
    fs::remove(made, ec);
    auto md5 = hub::DeltaPatch::Apply(old.string(), patch.string(), made.string(), target);
    if (md5) fuzz::Require(static_cast<int64_t>(fs::file_size(made, ec)) == target, "a patch makes exactly the target size");
    else fuzz::Require(!fs::exists(made, ec) || static_cast<int64_t>(fs::file_size(made, ec)) <= target,
                       "a refused patch never writes past the target size");
    return 0;
}
