// A sub-app install of a 200 MB package while another process has left 1.5 GB of unsaved writes
// on the same file system, against the same install without them. Before each install of the
// second kind, `dd` writes 1.5 GB into a file beside the data folder and exits without flushing
// (not timed); the file is deleted after the install, which drops what is still unsaved of it.
// An install that flushed the whole file system would wait for those writes; ours flushes only
// its own files. Rounds alternate (A B A B) with the disk flushed before each; the median round of
// each is reported. Target: the install with the foreign data at most 1.1x the one without.
// Needs dd and 1.5 GB of temporary space beyond the install's own.

#include "bench/lib/BenchTiming.h"
#include "bench/lib/InstallBench.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr uint64_t kPackageBytes = 220ull << 20;
constexpr int kDirtyMiB = 1536;
constexpr int kRounds = 5;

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

int main() {
    if (!bench::HaveTool("dd")) {
        std::fprintf(stderr, "dirty_data_install_bench: needs dd\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("hubkit-dirty-bench-" + std::to_string(getpid()));
    bench::InstallBench install(dir, kPackageBytes);
    if (!install.ok()) return 1;
    const fs::path dirty = dir / "foreign.bin";
    const std::string writeDirty = "dd if=/dev/zero of='" + dirty.string() + "' bs=1M count=" +
                                   std::to_string(kDirtyMiB) + " status=none";
    std::printf("package: %.1f MB packed, %.1f MB unpacked; foreign unsaved data: %d MiB\n",
                fs::file_size(install.package()) / 1e6, install.unpackedBytes() / 1e6, kDirtyMiB);
    std::fflush(stdout);

    std::vector<double> clean, withDirty, dirtyAtStart;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        for (bool foreign : {false, true}) {
            install.Uninstall();
            sync();
            if (foreign) {
                ok = std::system(writeDirty.c_str()) == 0;
                dirtyAtStart.push_back(DirtyMiB());
            }
            auto start = Clock::now();
            ok = ok && install.Install();
            (foreign ? withDirty : clean).push_back(bench::SecondsSince(start));
            fs::remove(dirty);
            if (!ok) {
                std::fprintf(stderr, "dirty_data_install_bench: a round failed\n");
                break;
            }
        }
    }
    if (!ok) return 1;
    const double a = bench::Median(clean), b = bench::Median(withDirty);
    std::printf("install, nothing else unsaved:          %.3f s\n", a);
    std::printf("install, after 1.5 GB of foreign writes: %.3f s  (%.0f MiB dirty at its start)\n", b,
                bench::Median(dirtyAtStart));
    std::printf("ratio with/without:                     %.2fx (target <= 1.1)\n", b / a);
    return 0;
}
