// Unpacking a 200 MB package (packed size) with ZipExtractor against `unzip`, in two pairs:
// like for like, our one thread against one `unzip` process; and against the parallel peer, the
// same work split over as many `unzip` processes as ZipExtractor uses threads, each unpacking a
// disjoint set of entries of about the same size.
// The package is made once by `zip` from a tree of mixed files (many small text-like files, some
// medium ones, a few large ones; compressible and incompressible content) in a temporary folder.
// Each round runs the four in turn (A B A B) into fresh output folders, with the disk flushed
// before each (not timed), so all start from the same state; the median round of each is
// reported. ZipExtractor runs with its defaults, so every file is flushed to storage before it
// is renamed into place, which `unzip` does not do: the last lines compare like work, ours
// without the flush against the parallel peer, and ours against the parallel peer followed by
// `sync --data` of its files and `sync` of its folders over as many processes.
// A ratio is the peer's time over ours: at least 1.0 means we are as fast or faster.
// For timing from outside: `unzip_bench --make DIR` writes the package and the peer's entry lists
// into DIR and prints the parallel peer's command (into DIR/out); `unzip_bench --once PACKAGE
// FOLDER` unpacks PACKAGE into FOLDER (emptied first) once, with the defaults.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/PackagePeers.h"
#include "hub/update/ZipExtractor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

size_t CountFiles(const fs::path& dir) {
    size_t files = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) files += entry.is_regular_file();
    return files;
}

} // namespace

int main(int argc, char** argv) {
    // One extraction with the defaults into a fresh folder, to be timed from outside.
    if (argc == 4 && std::string(argv[1]) == "--once") {
        fs::remove_all(argv[3]);
        auto result = hub::ZipExtractor::Extract(argv[2], argv[3]);
        if (!result) std::fprintf(stderr, "unzip_bench: %s\n", result.message().c_str());
        return result ? 0 : 1;
    }
    if (!bench::HaveTool("zip") || !bench::HaveTool("unzip")) {
        std::fprintf(stderr, "unzip_bench: needs the zip and unzip tools (apt-get install zip unzip)\n");
        return 2;
    }
    // With --make DIR: only the package and the peer's entry lists, kept in DIR, and the peer's
    // command printed, for timing from outside.
    const bool makeOnly = argc == 3 && std::string(argv[1]) == "--make";
    fs::path dir = makeOnly ? fs::path(argv[2]) : fs::temp_directory_path() / ("hubkit-unzip-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "tree");
    uint64_t bytes = bench::MakeMixedTree(dir / "tree" / "mainapp", kPackageBytes, 8);
    fs::path package = dir / "package.zip";
    std::string zipCommand = "cd '" + (dir / "tree").string() + "' && zip -q -r -X '" + package.string() + "' mainapp";
    if (std::system(zipCommand.c_str()) != 0) {
        std::fprintf(stderr, "unzip_bench: zip failed\n");
        return 1;
    }
    const size_t files = CountFiles(dir / "tree");
    fs::remove_all(dir / "tree");
    const unsigned threads = bench::ExtractorThreads();
    const bench::EntrySplit lists = bench::SplitEntries(package, threads, dir);
    if (lists.empty()) {
        std::fprintf(stderr, "unzip_bench: cannot list the package\n");
        return 1;
    }
    std::printf("package: %zu files, %.1f MB unpacked, %.1f MB packed; ZipExtractor uses %u threads\n", files,
                bytes / 1e6, fs::file_size(package) / 1e6, threads);
    std::fflush(stdout);
    if (makeOnly) {
        std::printf("%s\n", bench::ParallelUnzipCommand(package, lists, dir / "out").c_str());
        return 0;
    }

    // One contender: a shell command, or ZipExtractor with these options. Each unpacks into its
    // own folder, which must then hold every file.
    struct Contender {
        const char* name;
        std::function<bool(const fs::path&)> run;
        std::vector<double> times;
    };
    auto peer = [&](std::string command) {
        return [command](const fs::path& into) {
            return std::system((command + " -d '" + into.string() + "'").c_str()) == 0;
        };
    };
    auto ours = [&](unsigned count, hub::ZipDurability durability) {
        return [&package, count, durability](const fs::path& into) {
            hub::ZipExtractor::Options options;
            options.threads = count;
            options.durability = durability;
            auto result = hub::ZipExtractor::Extract(package.string(), into.string(), options);
            if (!result) std::fprintf(stderr, "unzip_bench: %s\n", result.message().c_str());
            return result.ok();
        };
    };
    const std::string parallel = bench::ParallelUnzipCommand(package, lists, dir / "out");
    const std::string parallelFlushed = parallel + " && " + bench::FlushTreeCommand(dir / "out", threads);
    std::vector<Contender> contenders = {
        {"unzip -q -o, one process", peer("unzip -q -o '" + package.string() + "'"), {}},
        {"ZipExtractor, one thread", ours(1, hub::ZipDurability::Durable), {}},
        {"unzip, disjoint entries in parallel", [&](const fs::path&) { return std::system(parallel.c_str()) == 0; }, {}},
        {"ZipExtractor, default threads", ours(0, hub::ZipDurability::Durable), {}},
        {"ZipExtractor, default threads, no flush", ours(0, hub::ZipDurability::Fast), {}},
        {"the same, then its files flushed", [&](const fs::path&) { return std::system(parallelFlushed.c_str()) == 0; }, {}},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (auto& contender : contenders) {
            fs::remove_all(dir / "out");
            sync();
            auto start = Clock::now();
            bool ok = contender.run(dir / "out");
            contender.times.push_back(bench::SecondsSince(start));
            if (!ok || CountFiles(dir / "out") != files) {
                std::fprintf(stderr, "unzip_bench: %s did not unpack all %zu files\n", contender.name, files);
                fs::remove_all(dir);
                return 1;
            }
        }
    }
    fs::remove_all(dir);

    std::vector<double> medians;
    for (const auto& contender : contenders) medians.push_back(bench::Median(contender.times));
    auto line = [&](size_t i) {
        std::printf("  %-42s %.3f s  (%.0f MB/s)\n", contenders[i].name, medians[i], bytes / 1e6 / medians[i]);
    };
    std::printf("like for like, one thread against one process (median of %d rounds):\n", kRounds);
    line(0);
    line(1);
    std::printf("  ratio (unzip time / ours): %.2f\n", medians[0] / medians[1]);
    std::printf("against the same work over %u processes:\n", threads);
    line(2);
    line(3);
    std::printf("  ratio (parallel unzip time / ours): %.2f  (target >= 1.0)\n", medians[2] / medians[3]);
    std::printf("like work on both sides: neither flushes, or both flush every file (fdatasync) and folder:\n");
    line(4);
    std::printf("  ratio, neither flushes (parallel unzip time / ours): %.2f  (target >= 1.0)\n", medians[2] / medians[4]);
    line(5);
    std::printf("  ratio, both flush (its time / ours, default): %.2f  (target >= 1.0)\n", medians[5] / medians[3]);
    bench::PrintPeakRss();
    bench::TableLine("unzip-200mb-one-thread", "ZipExtractor, 200 MB package, one thread", "unzip",
                     bench::Figure("%.2fx", medians[0] / medians[1]), "information");
    bench::TableLine("unzip-200mb", "ZipExtractor, 200 MB package, default threads", "parallel unzips",
                     bench::Figure("%.2fx", medians[2] / medians[3]), ">= 1.0x");
    bench::TableLine("unzip-200mb-no-flush", "ZipExtractor without the flush", "parallel unzips",
                     bench::Figure("%.2fx", medians[2] / medians[4]), ">= 1.0x");
    bench::TableLine("unzip-200mb-both-flush", "ZipExtractor", "parallel unzips, then sync of their files",
                     bench::Figure("%.2fx", medians[5] / medians[3]), ">= 1.0x");
    return 0;
}
