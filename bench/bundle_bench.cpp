// Two measurements of the asset-bundle manager.
//
// 1. Loading a 50 MB bundle from disk through AssetBundleManager::LoadAsset (the whole path: the
//    file found, read whole into memory, opened as a bundle, kept, handed to the callback),
//    against `cat FILE > /dev/null` on the same file, both from a warm page cache. The bundle
//    holds fifty 1 MiB stored entries of incompressible bytes, as compressed textures and sounds
//    are; opening a bundle reads its index only, so the read dominates. Rounds alternate between
//    the two and the median round of each is reported. Target: load throughput >= 0.8x cat's.
// 2. Looking up a loaded bundle by path with 10 and with 100,000 bundles loaded. Target: the
//    same cost per lookup (a ratio near 1), i.e. constant time.
//
// Reading a file this large is split over a few threads inside ByteBuffer::ReadFile; see there.

#include "bench/lib/BenchTiming.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "hub/assets/AssetBundleManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

double CatOnce(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", file.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = bench::SecondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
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
    CatOnce(file.string());  // warm the page cache
    LoadOnce(*manager);
    std::vector<double> cat, load;
    for (int round = 0; round < kRounds; ++round) {
        cat.push_back(CatOnce(file.string()));
        load.push_back(LoadOnce(*manager));
    }
    if (std::find(cat.begin(), cat.end(), -1.0) != cat.end() || std::find(load.begin(), load.end(), -1.0) != load.end()) {
        std::fprintf(stderr, "bundle_bench: cat or the load failed\n");
        return 1;
    }
    double catSeconds = bench::Median(cat), loadSeconds = bench::Median(load);
    std::printf("bundle load, %.1f MB, median of %d rounds\n", megabytes, kRounds);
    std::printf("  cat > /dev/null          %8.2f ms  %8.0f MB/s\n", catSeconds * 1e3, megabytes / catSeconds);
    std::printf("  AssetBundleManager load  %8.2f ms  %8.0f MB/s\n", loadSeconds * 1e3, megabytes / loadSeconds);
    std::printf("  throughput ratio load/cat: %.2fx (target >= 0.8x)\n", catSeconds / loadSeconds);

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

    engine::Engine::Reset(engine::ClockKind::Virtual);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
