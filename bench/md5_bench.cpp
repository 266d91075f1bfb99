// Compares Util::md5file with md5sum on one 1 GiB file of random bytes in a temporary folder.
// The file is written once, then both hash it in alternating rounds (ours, md5sum, ours, ...), so
// both read it from the same warm page cache and drift of the machine hits both alike; the median
// round of each is reported, as throughput, with the ratio hubkit / md5sum (the target is >= 0.9).
// Both must give the same digest. The file is removed afterwards.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/base/Log.h"
#include "hub/util/Util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr uint64_t kFileBytes = 1ull << 30;
constexpr int kRounds = 5;

void WriteRandomFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(20240601);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t written = 0; written < kFileBytes; written += block.size() * sizeof(uint64_t)) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
}

// md5sum's digest, or "" when it cannot run.
std::string Md5sum(const fs::path& path) {
    std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    return out.substr(0, out.find(' '));
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    fs::path dir = fs::temp_directory_path() / ("hubkit-md5-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::path file = dir / "one-gib.bin";
    std::printf("md5: writing a %llu MiB file in %s\n", static_cast<unsigned long long>(kFileBytes >> 20), dir.c_str());
    WriteRandomFile(file);

    std::vector<double> rounds[2];
    std::string digests[2];
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        auto start = Clock::now();
        digests[0] = hub::Util::md5file(file.string());
        rounds[0].push_back(bench::SecondsSince(start));
        start = Clock::now();
        digests[1] = Md5sum(file);
        rounds[1].push_back(bench::SecondsSince(start));
        ok = !digests[0].empty() && digests[0] == digests[1];
    }
    fs::remove_all(dir);
    if (!ok) {
        std::printf("md5: digests differ or md5sum failed (hubkit %s, md5sum %s)\n", digests[0].c_str(), digests[1].c_str());
        return 1;
    }
    const double mib = static_cast<double>(kFileBytes) / (1 << 20);
    const double ours = bench::Median(rounds[0]), theirs = bench::Median(rounds[1]);
    const double ratio = theirs / ours;
    std::printf("md5: medians of %d alternating rounds: hubkit md5file %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s), "
                "throughput ratio %.2f (target >= 0.90)\n",
                kRounds, ours, mib / ours, theirs, mib / theirs, ratio);
    bench::PrintPeakRss();
    bench::TableLine("md5-1gib", "Util.md5file, 1 GiB", "md5sum", bench::Figure("%.2fx", ratio), ">= 0.9x");
    return ratio >= 0.9 ? 0 : 2;
}
