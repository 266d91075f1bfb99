// Compares the updater's check over 10,000 installed files (1 GiB in all) with md5sum over the
// same files. The check is a whole resource-update run against a loopback server whose list
// matches the installed files, so it downloads the list, hashes every listed file and reports
// that nothing is new; md5sum hashes the files one after another on one core (xargs, in batches
// of whole files). Both read from the same warm page cache, in alternating rounds; the best round
// of each is reported. The check runs twice: pinned to one core, and on every core (its digests
// are spread over the cores). The ratios are md5sum's time over ours: on one core the target is
// at least 0.9, and more cores should make it higher.

#include "bench/lib/BenchTiming.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/FileDigests.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kFiles = 10000;
constexpr size_t kFileBytes = (1ull << 30) / kFiles;
constexpr int kRounds = 3;

// Runs one update check to its end; false when it did not report "nothing new".
bool RunCheck() {
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool noUpdate = false, ended = false;
    updater->ClearCallbacks();
    updater->OnNoUpdate = [&] { noUpdate = ended = true; };
    updater->OnComplete = [&](const std::string&) { ended = true; };
    updater->OnFail = [&](const std::string&) { ended = true; };
    updater->UpdateGame("mainapp", -1);
    auto& engine = engine::Engine::Instance();
    while (!ended) engine.Step();
    return noUpdate;
}

void PinToOneCore(bool pin) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pin) {
        CPU_SET(sched_getcpu(), &set);
    } else {
        for (unsigned i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("hubkit-check-bench-" + std::to_string(getpid()));
    fs::path data = dir / "data";
    std::printf("writing %d files of %zu bytes under %s\n", kFiles, kFileBytes, data.c_str());
    std::string list;
    {
        std::mt19937_64 random(7);
        std::string bytes(kFileBytes, '\0');
        fs::create_directories(dir);
        std::ofstream names(dir / "names", std::ios::binary);
        for (int i = 0; i < kFiles; ++i) {
            for (size_t j = 0; j + 8 <= bytes.size(); j += 8) {
                uint64_t v = random();
                std::memcpy(&bytes[j], &v, 8);
            }
            std::string path = "mainapp/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bundle";
            fs::create_directories((data / path).parent_path());
            std::ofstream(data / path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            list += path + "|" + hub::Md5OfText(bytes) + "\n";
            names << path << '\0';
        }
        std::ofstream(data / "mainapp.txt", std::ios::binary) << list;
    }

    // The content server: the same list, and the description its probe looks for.
    httplib::Server server;
    const std::string folder = "/android/production/1/";
    server.Get(folder + "mainapp.zip.txt", [](const httplib::Request&, httplib::Response& r) { r.set_content("x|1", "text/plain"); });
    server.Get(folder + "mainapp.txt", [&](const httplib::Request&, httplib::Response& r) { r.set_content(list, "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    bench::SetUpUpdater(data, "http://127.0.0.1:" + std::to_string(port) + "/");

    std::string md5sum = "cd '" + data.string() + "' && xargs -0 md5sum < '" + (dir / "names").string() + "' > /dev/null";
    double best[3] = {1e9, 1e9, 1e9};  // md5sum, ours on one core, ours on every core
    bool ok = true;
    std::system(md5sum.c_str());  // warms the page cache
    for (int round = 0; round < kRounds && ok; ++round) {
        auto start = Clock::now();
        ok = std::system(md5sum.c_str()) == 0;
        best[0] = std::min(best[0], bench::SecondsSince(start));
        PinToOneCore(true);
        start = Clock::now();
        ok = ok && RunCheck();
        best[1] = std::min(best[1], bench::SecondsSince(start));
        PinToOneCore(false);
        start = Clock::now();
        ok = ok && RunCheck();
        best[2] = std::min(best[2], bench::SecondsSince(start));
    }

    bench::TearDownUpdater(server, serving, dir);
    if (!ok) {
        std::fprintf(stderr, "update_check_bench: a run failed\n");
        return 1;
    }
    double gib = static_cast<double>(kFiles) * kFileBytes / (1 << 30);
    std::printf("md5sum (one core):           %.3f s  (%.0f MB/s)\n", best[0], gib * 1073.741824 / best[0]);
    std::printf("update check, one core:      %.3f s  (%.0f MB/s)\n", best[1], gib * 1073.741824 / best[1]);
    std::printf("update check, %2u cores:      %.3f s  (%.0f MB/s)\n", std::thread::hardware_concurrency(), best[2],
                gib * 1073.741824 / best[2]);
    std::printf("ratio md5sum/check, one core:   %.2fx (target >= 0.9)\n", best[0] / best[1]);
    std::printf("ratio md5sum/check, all cores:  %.2fx (higher than on one core)\n", best[0] / best[2]);
    return 0;
}
