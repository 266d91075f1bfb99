// Shows that looking up a loaded resource (ResManager::GetAsset) costs the same with 10 and with
// 100,000 resources loaded. The resources are real loads of tiny text files from a temporary
// streaming-assets folder, driven by the engine on the virtual clock; keys are all of one length.
//
// Two measures, each as the ratio of the cost per lookup with 100,000 loaded to that with 10:
// - the same 10 resources looked up in both tables: what the size of the table costs a lookup
//   (the constant-time claim; about 1);
// - random resources among all that are loaded: this also pays for touching a working set far
//   larger than the CPU caches, so the peer, a plain std::unordered_map from the same keys to
//   records of the same kind, looked up with ready-made key strings and handing out a shared
//   reference as GetAsset does, is measured the same way for comparison.
// The best of several rounds of each is reported.

#include "bench/lib/BenchTable.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/assets/ResManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLarge = 100000;
constexpr int kSmall = 10;
constexpr int kLookups = 2000000;
constexpr int kRounds = 5;

std::string Url(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "t/%06d.txt", i);
    return name;
}

// Loads urls [from, to) through the manager, kept at its slot limit.
void LoadRange(int from, int to) {
    hub::ResManager* manager = hub::ResManager::Instance();
    int done = 0;
    int next = from;
    while (done < to - from) {
        while (next < to && manager->currentCount() < manager->maxLoadingCount) {
            auto asset = std::make_shared<hub::ResManager::Asset>(Url(next++), hub::AssetType::Text,
                                                                  hub::AssetPath::StreamingAssets);
            manager->LoadAsset(asset, [&](hub::ResManager::AssetPtr) { ++done; }, [&](hub::ResManager::AssetPtr) { ++done; });
        }
        engine::Engine::Instance().Frame();
    }
}

std::vector<std::string> Queries(int loaded, std::mt19937& random) {
    std::uniform_int_distribution<int> pick(0, loaded - 1);
    std::vector<std::string> queries(kLookups);
    for (auto& q : queries) q = Url(pick(random));
    return queries;
}

double NanosPerLookup(const std::vector<std::string>& queries, size_t& found) {
    hub::ResManager* manager = hub::ResManager::Instance();
    auto start = Clock::now();
    for (const auto& q : queries) found += manager->GetAsset(q) != nullptr;
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(queries.size());
}

using PeerTable = std::unordered_map<std::string, hub::ResManager::AssetPtr>;

// The peer hands out the record as GetAsset does: a shared reference to it.
double PeerNanosPerLookup(const PeerTable& table, const std::vector<std::string>& keys, size_t& found) {
    auto start = Clock::now();
    for (const auto& k : keys) {
        auto it = table.find(k);
        hub::ResManager::AssetPtr record = it == table.end() ? nullptr : it->second;
        found += record != nullptr;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(keys.size());
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    fs::path dir = fs::temp_directory_path() / ("hubkit-lookup-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "sa/t");
    std::printf("lookup: writing %d resource files in %s\n", kLarge, dir.c_str());
    for (int i = 0; i < kLarge; ++i) std::ofstream(dir / "sa" / Url(i)) << 'x';

    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::SetStreamingAssetsPath((dir / "sa").string());
    engine::Application::SetPersistentDataPath((dir / "data").string());
    hub::ResManager* manager = hub::ResManager::Instance();
    manager->debug = false;
    manager->maxLoadingCount = 20;

    std::mt19937 random(20240601);
    std::vector<std::string> smallQueries = Queries(kSmall, random);
    // The same ten resources, asked for in the same order, with either table.
    const std::vector<std::string>& hotQueries = smallQueries;
    std::vector<std::string> largeQueries = Queries(kLarge, random);
    auto keysOf = [](const std::vector<std::string>& queries) {
        std::vector<std::string> keys;
        keys.reserve(queries.size());
        for (auto& q : queries) keys.push_back("StreamingAssets" + q);
        return keys;
    };
    std::vector<std::string> smallKeys = keysOf(smallQueries);
    std::vector<std::string> largeKeys = keysOf(largeQueries);
    // The peer tables hold records of their own, made like the manager's.
    PeerTable smallPeer, largePeer;
    for (int i = 0; i < kLarge; ++i) {
        auto record = std::make_shared<hub::ResManager::Asset>(Url(i), hub::AssetType::Text,
                                                               hub::AssetPath::StreamingAssets);
        record->text = "x";
        if (i < kSmall) smallPeer[record->key()] = record;
        largePeer[record->key()] = record;
    }

    // Time the small table first, then grow it to the large one.
    size_t found = 0;
    double small = 1e30, smallPeerBest = 1e30;
    LoadRange(0, kSmall);
    if (manager->loadedCount() != kSmall) {
        std::printf("lookup: loaded %zu of %d resources\n", manager->loadedCount(), kSmall);
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        small = std::min(small, NanosPerLookup(smallQueries, found));
        smallPeerBest = std::min(smallPeerBest, PeerNanosPerLookup(smallPeer, smallKeys, found));
    }
    auto loadStart = Clock::now();
    LoadRange(kSmall, kLarge);
    double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    if (manager->loadedCount() != kLarge) {
        std::printf("lookup: loaded %zu of %d resources\n", manager->loadedCount(), kLarge);
        return 1;
    }
    double large = 1e30, largePeerBest = 1e30, hot = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        hot = std::min(hot, NanosPerLookup(hotQueries, found));
        large = std::min(large, NanosPerLookup(largeQueries, found));
        largePeerBest = std::min(largePeerBest, PeerNanosPerLookup(largePeer, largeKeys, found));
    }

    std::printf("lookup: loaded %d resources in %.2f s (%.1f us each)\n", kLarge - kSmall, loadSeconds,
                loadSeconds * 1e6 / (kLarge - kSmall));
    std::printf("lookup: same 10 resources, %6d loaded: %.1f ns\n", kSmall, small);
    std::printf("lookup: same 10 resources, %6d loaded: %.1f ns\n", kLarge, hot);
    std::printf("lookup: ratio %d / %d loaded, same resources = %.2f\n", kLarge, kSmall, hot / small);
    std::printf("lookup: random resources, %6d loaded: %.1f ns   (plain hash map: %.1f ns)\n", kSmall, small,
                smallPeerBest);
    std::printf("lookup: random resources, %6d loaded: %.1f ns   (plain hash map: %.1f ns)\n", kLarge, large,
                largePeerBest);
    std::printf("lookup: ratio %d / %d loaded, random resources = %.2f (plain hash map: %.2f)\n", kLarge, kSmall,
                large / small, largePeerBest / smallPeerBest);
    std::printf("lookup: (%zu hits)\n", found);
    bench::PrintPeakRss();
    bench::TableLine("resource-lookup-100000-loaded", "ResManager lookup, 100,000 vs. 10 loaded (time ratio)",
                     "the same with 10", bench::Figure("%.2fx", hot / small), "near 1x");

    engine::Engine::Reset(engine::ClockKind::Virtual);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
