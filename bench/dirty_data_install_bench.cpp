// A sub-app install of a 200 MB package while another process has left 1.5 GB of unsaved writes
// on the same file system, against the same install without them. Before each install of the
// second kind, `dd` writes 1.5 GB into a file beside the data folder and exits without flushing
// (not timed); the file is deleted after the install, which drops what is still unsaved of it.
// An install that flushed the whole file system would wait for those writes; ours flushes only
// its own files. Rounds alternate (A B A B) with the disk flushed before each; the median round of
// each is reported. Target: the install with the foreign data at most 1.1x the one without. The
// kernel may start writing the foreign data back on its own meanwhile (once the machine's unsaved
// data passes its background threshold), which takes disk time from any writer: the unpacking of
// the package alone, with and without our flush, shows how much of the difference that is, and
// the download of the package alone shows what the install's first step pays for it.
// Needs dd and 1.5 GB of temporary space beyond the install's own.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/DownloadBench.h"
#include "bench/lib/InstallBench.h"
#include "hub/net/SingleStreamingWebRequest.h"
#include "hub/update/ZipExtractor.h"

#include <algorithm>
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

constexpr uint64_t kPackageBytes = 220ull << 20;
constexpr int kDefaultDirtyMiB = 1536;
constexpr int kDefaultRounds = 5;

// Dirty page-cache bytes of the whole machine, from /proc/meminfo.
double DirtyMiB() {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, meminfo))
        if (std::sscanf(line, "Dirty: %lf kB", &kib) == 1) break;
    std::fclose(meminfo);
    return kib / 1024;
}

} // namespace

// Usage: dirty_data_install_bench [ROUNDS [install|all [MIB]]]: fewer rounds, the install pair
// alone, or another amount of foreign data (the kernel holds writers back only once the machine's
// unsaved data passes its limits, which depend on the memory free at the time), for a quick look.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const bool installOnly = argc > 2 && std::string(argv[2]) == "install";
    const int dirtyMiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultDirtyMiB;
    if (!bench::HaveTool("dd")) {
        std::fprintf(stderr, "dirty_data_install_bench: needs dd\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("hubkit-dirty-bench-" + std::to_string(getpid()));
    bench::InstallBench install(dir, kPackageBytes);
    if (!install.ok()) return 1;
    const fs::path dirty = dir / "foreign.bin";
    const std::string writeDirty = "dd if=/dev/zero of='" + dirty.string() + "' bs=1M count=" +
                                   std::to_string(dirtyMiB) + " status=none";
    std::printf("package: %.1f MB packed, %.1f MB unpacked; foreign unsaved data: %d MiB\n",
                fs::file_size(install.package()) / 1e6, install.unpackedBytes() / 1e6, dirtyMiB);
    std::fflush(stdout);

    // What is measured with and without the foreign data: the install, and, to tell the flush
    // from the disk's share, the unpacking of the same package alone with and without the flush.
    struct Pair {
        const char* name;
        std::function<bool()> run;
        std::vector<double> clean, dirty;
    };
    const fs::path unpacked = dir / "unpacked";
    auto unpack = [&](hub::ZipDurability durability) {
        return [&, durability] {
            hub::ZipExtractor::Options options;
            options.durability = durability;
            return hub::ZipExtractor::Extract(install.package().string(), unpacked.string(), options).ok();
        };
    };
    // The install's first step, alone: the package streamed from the server into the data
    // folder, as the install fetches it (written, not flushed).
    const std::string fetched = (install.data() / "fetched.zip").string();
    auto download = [&] {
        bench::Remove(fetched);
        hub::SingleStreamingWebRequest request(install.packageUrl(), fetched);
        const bool whole = bench::TimeDownload(request) >= 0 && !request.IsError() &&
                           bench::FileSize(fetched) == fs::file_size(install.package());
        bench::Remove(fetched);
        return whole;
    };
    std::vector<Pair> pairs = {
        {"install", [&] { return install.Install(); }, {}, {}},
        {"download alone", download, {}, {}},
        {"unpacking alone", unpack(hub::ZipDurability::Durable), {}, {}},
        {"unpacking alone, no flush", unpack(hub::ZipDurability::Fast), {}, {}},
    };
    std::vector<double> dirtyAtStart;
    bool ok = true;
    if (installOnly) pairs.resize(1);
    // The rows printed below are the pairs' in this order.
    for (int round = 0; round < rounds && ok; ++round) {
        for (auto& pair : pairs) {
            for (bool foreign : {false, true}) {
                install.Uninstall();
                fs::remove_all(unpacked);
                sync();
                if (foreign) {
                    ok = std::system(writeDirty.c_str()) == 0;
                    dirtyAtStart.push_back(DirtyMiB());
                }
                auto start = Clock::now();
                ok = ok && pair.run();
                (foreign ? pair.dirty : pair.clean).push_back(bench::SecondsSince(start));
                fs::remove(dirty);
                if (!ok) {
                    std::fprintf(stderr, "dirty_data_install_bench: %s failed\n", pair.name);
                    return 1;
                }
            }
        }
    }
    fs::remove_all(unpacked);
    std::printf("machine-wide unsaved data at the start of a run with the foreign writes: %.0f MiB (median)\n",
                bench::Median(dirtyAtStart));
    for (const auto& pair : pairs) {
        const double a = bench::Median(pair.clean), b = bench::Median(pair.dirty);
        std::vector<double> ratios;
        for (size_t i = 0; i < pair.clean.size(); ++i) ratios.push_back(pair.dirty[i] / pair.clean[i]);
        std::printf("%-26s without %.3f s, with %.3f s: ratio %.2fx (median of pairs %.2fx)%s\n", pair.name, a, b, b / a,
                    bench::Median(ratios), pair.name == pairs[0].name ? "  (target <= 1.1)" : "");
    }
    bench::PrintPeakRss();
    const std::vector<const char*> rows = {"install-200mb-foreign-dirty-data", "download-200mb-foreign-dirty-data",
                                           "unpack-200mb-foreign-dirty-data", "unpack-200mb-foreign-dirty-data-no-flush"};
    for (size_t i = 0; i < pairs.size(); ++i) {
        const double ratio = bench::Median(pairs[i].dirty) / bench::Median(pairs[i].clean);
        bench::TableLine(rows[i], std::string("sub-app ") + pairs[i].name + ", 200 MB, after " +
                                       bench::Figure("%.1f", dirtyMiB / 1024.0) + " GiB of foreign unsaved data (time ratio)",
                         "the same without", bench::Figure("%.2fx", ratio), i == 0 ? "<= 1.1x" : "information");
    }
    return 0;
}
