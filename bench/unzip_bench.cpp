// Compares unpacking a 200 MB package (packed size) with ZipExtractor against `unzip -q -o` on
// the same file.
// The package is made once by `zip` from a tree of mixed files (many small text-like files, some
// medium ones, a few large ones; compressible and incompressible content) in a temporary folder.
// Rounds alternate between the two into fresh output folders, with the disk flushed before each
// (not timed), so both start from the same state; the median round is reported. ZipExtractor runs
// with its defaults: every file flushed to storage before it is renamed into place, entries
// spread over threads; a one-thread run is shown too. The ratio is unzip's time over ours: at
// least 1.0 means we are as fast or faster.

#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "hub/update/ZipExtractor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// Files are added until the estimated package size reaches this: random content packs at about
// 1:1, the other kinds at about 1:8; the package lands a little above 200 MB.
constexpr uint64_t kPackageBytes = 215ull << 20;
constexpr int kRounds = 5;

} // namespace

int main() {
    if (!bench::HaveTool("zip") || !bench::HaveTool("unzip")) {
        std::fprintf(stderr, "unzip_bench: needs the zip and unzip tools (apt-get install zip unzip)\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("hubkit-unzip-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "tree");
    uint64_t bytes = bench::MakeMixedTree(dir / "tree" / "mainapp", kPackageBytes, 8);
    fs::path package = dir / "package.zip";
    std::string zipCommand = "cd '" + (dir / "tree").string() + "' && zip -q -r -X '" + package.string() + "' mainapp";
    if (std::system(zipCommand.c_str()) != 0) {
        std::fprintf(stderr, "unzip_bench: zip failed\n");
        return 1;
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "tree")) files += entry.is_regular_file();
    std::printf("package: %zu files, %.1f MB unpacked, %.1f MB packed\n", files, bytes / 1e6,
                fs::file_size(package) / 1e6);

    std::vector<double> unzipTimes, ourTimes, oneThreadTimes;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "b");
        fs::remove_all(dir / "c");
        sync();
        auto start = Clock::now();
        std::string unzipCommand = "unzip -q -o '" + package.string() + "' -d '" + (dir / "a").string() + "'";
        if (std::system(unzipCommand.c_str()) != 0) {
            std::fprintf(stderr, "unzip_bench: unzip failed\n");
            return 1;
        }
        unzipTimes.push_back(bench::SecondsSince(start));

        sync();
        start = Clock::now();
        auto result = hub::ZipExtractor::Extract(package.string(), (dir / "b").string());
        ourTimes.push_back(bench::SecondsSince(start));
        if (!result.ok()) {
            std::fprintf(stderr, "unzip_bench: %s\n", result.message().c_str());
            return 1;
        }
        if (result->entries != files) {
            std::fprintf(stderr, "unzip_bench: unpacked %llu files of %zu\n",
                         static_cast<unsigned long long>(result->entries), files);
            return 1;
        }

        sync();
        hub::ZipExtractor::Options oneThread;
        oneThread.threads = 1;
        start = Clock::now();
        result = hub::ZipExtractor::Extract(package.string(), (dir / "c").string(), oneThread);
        oneThreadTimes.push_back(bench::SecondsSince(start));
        if (!result.ok()) {
            std::fprintf(stderr, "unzip_bench: %s\n", result.message().c_str());
            return 1;
        }
    }
    double unzipTime = bench::Median(unzipTimes);
    double ourTime = bench::Median(ourTimes);
    std::printf("unzip -q -o:   %.3f s  (%.0f MB/s)\n", unzipTime, bytes / 1e6 / unzipTime);
    std::printf("ZipExtractor:  %.3f s  (%.0f MB/s)\n", ourTime, bytes / 1e6 / ourTime);
    std::printf("ratio (unzip time / ZipExtractor time): %.2f  (target >= 1.0)\n", unzipTime / ourTime);
    double oneThreadTime = bench::Median(oneThreadTimes);
    std::printf("one thread:    %.3f s  ratio %.2f\n", oneThreadTime, unzipTime / oneThreadTime);
    fs::remove_all(dir);
    return 0;
}
