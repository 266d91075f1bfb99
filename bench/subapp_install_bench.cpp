// A sub-app install through the updater (download, check against the package description, unpack,
// write the marker) of a 200 MB package, against the same steps done by common tools on the same
// package from the same loopback server, in two pairs:
// - like for like, everything (the server included) on one core: curl, md5sum and unzip one after
//   another against our install;
// - on every core: curl, md5sum (one file: nothing to split), then unzip split over as many
//   processes as the extractor uses threads (disjoint entry sets of about the same size), against
//   our install. Target: ours at most 0.8x the peer's time.
// The package is published with `hubkit publish` (deflated, as the content server holds it) from a
// tree of mixed files: many small text-like files, some medium ones, a few large ones,
// compressible and incompressible. Each round runs them in turn (A B A B) into fresh folders,
// with the disk flushed before each (not timed); the median round of each is reported. Our
// install flushes its files to storage before they take their names; the tools do not, so a last
// line adds that to the parallel peer: `sync --data` of its files and `sync` of its folders.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/InstallBench.h"
#include "bench/lib/PackagePeers.h"
#include "engine/thread/ThreadPool.h"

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
constexpr int kRounds = 5;

} // namespace

int main() {
    for (const char* tool : {"curl", "md5sum", "unzip"})
        if (!bench::HaveTool(tool)) {
            std::fprintf(stderr, "subapp_install_bench: needs curl, md5sum and unzip\n");
            return 2;
        }
    const fs::path dir = fs::temp_directory_path() / ("hubkit-install-bench-" + std::to_string(getpid()));
    bench::InstallBench install(dir, kPackageBytes);
    if (!install.ok()) return 1;
    // The process's pool takes its size from the cores the process may use when it is first
    // used; made while the process is pinned to fewer, it would keep that size for every later
    // round. It is made here, on every core.
    engine::ThreadPool::Shared();
    const unsigned threads = bench::ExtractorThreads();
    const bench::EntrySplit lists = bench::SplitEntries(install.package(), threads, dir);
    if (lists.empty()) {
        std::fprintf(stderr, "subapp_install_bench: cannot list the package\n");
        return 1;
    }
    std::printf("package: %.1f MB packed, %.1f MB unpacked; the extractor uses %u threads\n",
                fs::file_size(install.package()) / 1e6, install.unpackedBytes() / 1e6, threads);
    std::fflush(stdout);

    const std::string copy = (dir / "peer.zip").string(), into = (dir / "peer").string();
    const std::string fetchAndCheck = "curl -s -H 'Accept-Encoding:' -o '" + copy + "' '" + install.packageUrl() +
                                      "' && md5sum '" + copy + "' >/dev/null";
    const std::string serialPeer = fetchAndCheck + " && unzip -q -o '" + copy + "' -d '" + into + "'";
    const std::string parallelPeer =
        fetchAndCheck + " && " + bench::ParallelUnzipCommand(copy, lists, into);
    const std::string flushedPeer = parallelPeer + " && " + bench::FlushTreeCommand(into, threads);

    struct Contender {
        const char* name;
        bool oneCore;
        std::function<bool()> run;
        std::vector<double> times;
    };
    auto peer = [](const std::string& command) { return [command] { return std::system(command.c_str()) == 0; }; };
    auto ours = [&install] { return install.Install(); };
    std::vector<Contender> contenders = {
        {"curl + md5sum + unzip, one core", true, peer(serialPeer), {}},
        {"DownloadSonApp, one core", true, ours, {}},
        {"curl + md5sum + parallel unzip", false, peer(parallelPeer), {}},
        {"DownloadSonApp", false, ours, {}},
        {"the same, then its files flushed", false, peer(flushedPeer), {}},
    };
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        for (auto& contender : contenders) {
            fs::remove_all(into);
            fs::remove(copy);
            install.Uninstall();
            sync();
            bench::PinToOneCore(contender.oneCore);
            auto start = Clock::now();
            ok = contender.run();
            contender.times.push_back(bench::SecondsSince(start));
            bench::PinToOneCore(false);
            if (!ok) std::fprintf(stderr, "subapp_install_bench: %s failed\n", contender.name);
            if (!ok) break;
        }
    }
    if (!ok) return 1;

    std::vector<double> medians;
    for (const auto& contender : contenders) medians.push_back(bench::Median(contender.times));
    auto line = [&](size_t i) { std::printf("  %-36s %.3f s\n", contenders[i].name, medians[i]); };
    std::printf("like for like, on one core (median of %d rounds):\n", kRounds);
    line(0);
    line(1);
    std::printf("  ratio ours/peer: %.2fx\n", medians[1] / medians[0]);
    std::printf("on every core, unzip over %u processes:\n", threads);
    line(2);
    line(3);
    std::printf("  ratio ours/peer: %.2fx  (target <= 0.8)\n", medians[3] / medians[2]);
    std::printf("like work, the peer's files flushed too (sync --data over %u processes, then its folders):\n", threads);
    line(4);
    std::printf("  ratio ours/peer: %.2fx  (target <= 0.8)\n", medians[3] / medians[4]);
    bench::PrintPeakRss();
    bench::TableLine("subapp-install-200mb-one-core", "sub-app install, 200 MB, one core (ours / peer time)",
                     "curl, md5sum, unzip", bench::Figure("%.2fx", medians[1] / medians[0]), "information");
    bench::TableLine("subapp-install-200mb", "sub-app install, 200 MB, every core (ours / peer time)",
                     "curl, md5sum, parallel unzips", bench::Figure("%.2fx", medians[3] / medians[2]), "<= 0.8x");
    bench::TableLine("subapp-install-200mb-flushed", "sub-app install, 200 MB, every core (ours / peer time)",
                     "the same, then sync of its files", bench::Figure("%.2fx", medians[3] / medians[4]), "<= 0.8x");
    return 0;
}
