// Two measurements of the asset-bundle manager.
//
// 1. Loading a 50 MB bundle from disk through AssetBundleManager::LoadAsset (the whole path: the
//    file found, read whole into memory, opened as a bundle, kept, handed to the callback),
//    against reading the same file in this process with plain read() calls into freshly
//    allocated memory (what any loader must do at least: the page faults of new memory included),
//    both from a warm page cache. The bundle holds fifty 1 MiB stored entries of incompressible
//    bytes, as compressed textures and sounds are; opening a bundle reads its index only, so the
//    read dominates. Rounds alternate between the two and the median round of each is reported.
//    Target: load throughput >= 0.8x the plain read's. The load reads a file this large in parts
//    on several threads (ByteBuffer::ReadFile), so the peer that sets the target does the same:
//    pread() of as many parts on as many threads into fresh memory; the single read() is shown
//    beside it.
// 2. Looking up a loaded bundle by path with 10 and with 100,000 bundles loaded. Target: the
//    same cost per lookup (a ratio near 1), i.e. constant time.
//
// Reading a file this large is split over a few threads inside ByteBuffer::ReadFile; see there.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/thread/ThreadPool.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/assets/AssetBundleManager.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kEntries = 50;
constexpr size_t kEntrySize = 1u << 20;
constexpr int kRounds = 15;

std::string BigBundle() {
    std::mt19937_64 random(42);
    engine::AssetBundleWriter writer("big.abpack");
    for (int i = 0; i < kEntries; ++i) {
        std::string bytes(kEntrySize, '\0');
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            uint64_t v = random();
            std::memcpy(&bytes[at], &v, 8);
        }
        writer.Add("clip_" + std::to_string(i), engine::BundleAssetType::Audio, std::move(bytes), ".ogg");
    }
    return *writer.Write();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file opened for reading, with its size; -1 when it cannot be.
int OpenWithSize(const std::string& file, size_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    size = static_cast<size_t>(info.st_size);
    return fd;
}

// One read of the whole file with read() calls into `into` (allocated for it when empty); -1 when
// it fails.
double ReadOnce(const std::string& file, std::unique_ptr<char[]> into = nullptr) {
    auto start = Clock::now();
    size_t size = 0;
    const int fd = OpenWithSize(file, size);
    if (fd < 0) return -1;
    std::unique_ptr<char[]> bytes = into ? std::move(into) : std::unique_ptr<char[]>(new char[size]);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    const double elapsed = bench::SecondsSince(start);
    return done == size ? elapsed : -1;
}

// The threads the load reads a large file on (as ByteBuffer::ReadFile splits it): one per usable
// core, at most four.
size_t ReadThreads() { return std::min<size_t>(4, engine::UsableCores()); }

// The whole file read in `parts` parts side by side, each with pread() on a thread of its own
// into one block of freshly allocated memory; -1 when it fails.
double ParallelReadOnce(const std::string& file, size_t parts) {
    auto start = Clock::now();
    size_t size = 0;
    const int fd = OpenWithSize(file, size);
    if (fd < 0) return -1;
    std::unique_ptr<char[]> bytes(new char[size]);
    const size_t partSize = (size + parts - 1) / parts;
    std::vector<char> whole(parts, 0);
    std::vector<std::thread> readers;
    for (size_t part = 0; part < parts; ++part) {
        readers.emplace_back([&, part] {
            size_t at = std::min(size, part * partSize);
            const size_t end = std::min(size, at + partSize);
            while (at < end) {
                const ssize_t n = ::pread(fd, bytes.get() + at, end - at, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                at += static_cast<size_t>(n);
            }
            whole[part] = 1;
        });
    }
    for (auto& reader : readers) reader.join();
    ::close(fd);
    const double elapsed = bench::SecondsSince(start);
    return std::find(whole.begin(), whole.end(), 0) == whole.end() ? elapsed : -1;
}

// The same into memory that was written before the clock starts: the copy out of the page cache
// alone, without the page faults of new memory.
double ReadIntoTouchedMemory(const std::string& file, size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memset(bytes.get(), 0, size);
    return ReadOnce(file, std::move(bytes));
}

double LoadOnce(hub::AssetBundleManager& manager) {
    bool loaded = false;
    auto start = Clock::now();
    manager.LoadAsset("bench/big.abpack", [&](std::shared_ptr<engine::AssetBundle> bundle) { loaded = bundle != nullptr; });
    double elapsed = bench::SecondsSince(start);
    manager.DisposeAsset("bench/big.abpack");
    return loaded ? elapsed : -1;
}

// Nanoseconds per GetAssetBundle with `loaded` bundles loaded, the lookups going to the paths
// of the first `spread` of them in a fixed random order.
double LookupNanoseconds(hub::AssetBundleManager& manager, int loaded, int spread) {
    manager.m_LoadedKV.clear();
    auto bundle = std::make_shared<engine::AssetBundle>("b");
    std::vector<std::string> paths;
    for (int i = 0; i < loaded; ++i) {
        paths.push_back("bench/b" + std::to_string(i) + ".abpack");
        manager.m_LoadedKV[paths.back()] = bundle;
    }
    std::mt19937 random(1);
    std::vector<const std::string*> order;
    constexpr int kLookups = 2'000'000;
    order.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) order.push_back(&paths[random() % static_cast<unsigned>(spread)]);
    size_t found = 0;
    auto start = Clock::now();
    for (auto* path : order) found += manager.GetAssetBundle(*path) != nullptr;
    double elapsed = bench::SecondsSince(start);
    if (found != order.size()) std::fprintf(stderr, "lookup missed\n");
    manager.m_LoadedKV.clear();
    return elapsed * 1e9 / kLookups;
}

} // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("hubkit-bundle-bench-" + std::to_string(::getpid()));
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::SetPersistentDataPath((dir / "data").string());
    engine::Application::SetStreamingAssetsPath((dir / "streaming").string());

    const fs::path file = dir / "streaming/bench/big.abpack";
    WriteFile(file, BigBundle());
    // An empty manifest, so the load finds one and does not log a missing file each round.
    engine::AssetBundleWriter manifest("bench");
    manifest.Add("AssetBundleManifest", engine::BundleAssetType::Manifest, R"({"bundles": {}})", ".json");
    WriteFile(dir / "streaming/bench/bench", *manifest.Write());
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;

    auto* manager = hub::AssetBundleManager::Instance();
    manager->debug = false;
    ReadOnce(file.string());  // warm the page cache
    LoadOnce(*manager);
    const size_t threads = ReadThreads();
    std::vector<double> read, parallel, load, copy;
    for (int round = 0; round < kRounds; ++round) {
        read.push_back(ReadOnce(file.string()));
        parallel.push_back(ParallelReadOnce(file.string(), threads));
        load.push_back(LoadOnce(*manager));
        copy.push_back(ReadIntoTouchedMemory(file.string(), fs::file_size(file)));
    }
    auto failed = [](const std::vector<double>& rounds) { return std::find(rounds.begin(), rounds.end(), -1.0) != rounds.end(); };
    if (failed(read) || failed(parallel) || failed(load) || failed(copy)) {
        std::fprintf(stderr, "bundle_bench: the plain read or the load failed\n");
        return 1;
    }
    double readSeconds = bench::Median(read), parallelSeconds = bench::Median(parallel),
           loadSeconds = bench::Median(load);
    std::printf("bundle load, %.1f MB, medians of %d alternating rounds\n", megabytes, kRounds);
    std::printf("  read() into new memory   %8.2f ms  %8.0f MB/s\n", readSeconds * 1e3, megabytes / readSeconds);
    std::printf("  pread() of %zu parts on %zu threads into new memory %8.2f ms  %8.0f MB/s\n", threads, threads,
                parallelSeconds * 1e3, megabytes / parallelSeconds);
    std::printf("  AssetBundleManager load  %8.2f ms  %8.0f MB/s\n", loadSeconds * 1e3, megabytes / loadSeconds);
    std::printf("  throughput ratio load / parallel pread: %.2fx (target >= 0.8x)\n", parallelSeconds / loadSeconds);
    std::printf("  throughput ratio load / one read(): %.2fx\n", readSeconds / loadSeconds);
    const double copySeconds = bench::Median(copy);
    std::printf("  (read() into memory touched beforehand, the copy alone: %.2f ms, %.0f MB/s; load/copy %.2fx)\n",
                copySeconds * 1e3, megabytes / copySeconds, copySeconds / loadSeconds);

    // The same ten paths are looked up in both cases, so the ratio shows what the number of
    // loaded bundles costs. Lookups spread over all 100,000 paths are shown too: they cost more
    // because their entries no longer fit the CPU caches, not because the table is searched.
    double few = LookupNanoseconds(*manager, 10, 10);
    double many = LookupNanoseconds(*manager, 100'000, 10);
    double spread = LookupNanoseconds(*manager, 100'000, 100'000);
    std::printf("loaded-bundle lookup (GetAssetBundle), the same 10 paths looked up\n");
    std::printf("  10 loaded        %6.1f ns per lookup\n", few);
    std::printf("  100,000 loaded   %6.1f ns per lookup\n", many);
    std::printf("  ratio 100,000/10: %.2fx (constant time: near 1x)\n", many / few);
    std::printf("  (100,000 loaded, lookups spread over all of them: %.1f ns, cache misses)\n", spread);
    bench::PrintPeakRss();
    const std::string peerName = "pread of " + std::to_string(threads) + " parts on " + std::to_string(threads) + " threads";
    bench::TableLine("bundle-load-50mb", "50 MB bundle load", peerName,
                     bench::Figure("%.2fx", parallelSeconds / loadSeconds), ">= 0.8x");
    bench::TableLine("bundle-load-50mb-one-read", "50 MB bundle load", "one read()",
                     bench::Figure("%.2fx", readSeconds / loadSeconds), "information");
    bench::TableLine("bundle-lookup-100000-loaded", "bundle lookup, 100,000 vs. 10 loaded", "10 loaded",
                     bench::Figure("%.2fx", many / few), "near 1x");

    engine::Engine::Reset(engine::ClockKind::Virtual);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
