// Zip packages unpacked as the updater unpacks a downloaded package: into a folder of their own,
// from which nothing may escape.
#include "hub/update/ZipExtractor.h"
#include "fuzz/FuzzSupport.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The target sits a few folders down, so an entry that climbs out lands where the walk sees it.
const fs::path& Box() {
    static const fs::path box = fuzz::Scratch() / "a" / "b" / "c";
    return box;
}

void CheckNothingEscaped(const fs::path& target) {
    const fs::path archive = fuzz::Scratch() / "package.zip";
    for (auto it = fs::recursive_directory_iterator(fuzz::Scratch()); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        fuzz::Require(!it->is_symlink(), "no link is made");
        if (path == archive || path == target) continue;
        const bool onTheWay = path == fuzz::Scratch() / "a" || path == fuzz::Scratch() / "a" / "b" || path == Box();
        if (onTheWay) continue;
        auto relative = path.lexically_relative(target);
        fuzz::Require(!relative.empty() && *relative.begin() != "..", "every file lands inside the target folder");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path archive = fuzz::Scratch() / "package.zip";
    const fs::path target = Box() / "target";
    std::error_code ec;
    fs::remove_all(Box(), ec);
    fs::create_directories(target);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    hub::ZipExtractor::Options options;
    options.threads = 1;
    options.durability = hub::ZipDurability::Fast;
    auto result = hub::ZipExtractor::Extract(archive.string(), target.string(), options);
    CheckNothingEscaped(target);
    if (!result) fuzz::Require(!result.message().empty(), "a failed extraction says why");
    return 0;
}
