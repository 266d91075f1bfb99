// Delta updates against the full download of the same update, in the same run: the updater runs
// in-process against a loopback content server whose bodies are paced to a link rate (10 Mbit/s
// by default), once with the server's patch index missing (every changed file comes whole) and
// once with it (the changed file comes as its patch).
//
// 1. The main app: a 50 MB bundle with 1% of its bytes changed in one stretch.
// 2. A sub app of 200 MB (40 assets of 5 MB; its package would be as large): one asset with 1%
//    of its bytes changed; the sub app updates file by file.
// 3. A sub app of 40 MB (40 assets of 1 MB) with 35 of them 1% changed: more than are fetched one
//    by one, so the full update is its package (stored, as large as its files) and the delta
//    update its patches, which cost less.
//
// For each it prints the bytes served and the update's time both ways, their ratios (targets:
// transferred <= 5% of the full update's bytes, >= 10x faster), and the CPU time the patches took
// to apply against what the whole files take at 50 Mbit/s (target: less), and `table:` lines of
// the first two ratios; then its peak RSS.
//
//   delta_update_bench [MBIT_PER_S]
//
// Needs about 900 MB of temp space and `zip`; a few minutes at 10 Mbit/s, nearly all of it the
// full downloads.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/core/SQLite.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/DeltaPatch.h"
#include "hub/base/FileDigests.h"
#include "hub/update/PatchIndex.h"
#include "hub/trust/ContentStatement.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

const std::string kFolder = "android/production/1/";

std::string Noise(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

std::string OnePercentChanged(std::string bytes, uint64_t seed) {
    const std::string stretch = Noise(bytes.size() / 100, seed);
    bytes.replace(bytes.size() / 3, stretch.size(), stretch);
    return bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Files from memory, each body paced to `bytesPerSecond`.
class PacedServer {
public:
    explicit PacedServer(double bytesPerSecond) : rate_(bytesPerSecond) {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::shared_ptr<const std::string> body;
            {
                std::lock_guard lock(mutex_);
                auto it = files_.find(request.path.substr(1));
                if (it != files_.end()) body = it->second;
            }
            if (!body) {
                response.status = 404;
                return;
            }
            const auto start = Clock::now();
            response.set_content_provider(body->size(), "application/octet-stream",
                                          [this, body, start](size_t offset, size_t length, httplib::DataSink& sink) {
                                              const size_t take = std::min<size_t>(length, 16384);
                                              // Each piece goes once the link would have carried it.
                                              std::this_thread::sleep_until(
                                                  start + std::chrono::duration<double>(double(offset + take) / rate_));
                                              served_ += take;
                                              return sink.write(body->data() + offset, take);
                                          });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void Put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        files_[path] = std::make_shared<const std::string>(std::move(body));
    }
    void Remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    uint64_t TakeServed() { return served_.exchange(0); }
    httplib::Server& server() { return server_; }
    std::thread& thread() { return thread_; }

private:
    double rate_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::atomic<uint64_t> served_{0};
};

struct Scenario {
    std::string name;
    std::string row;    // the `table:` rows' id
    std::string label;  // and their short name
    std::string app;
    std::map<std::string, std::string> before, after;  // path -> bytes
    std::vector<std::string> changed;                  // the paths that changed
    bool package = false;  // the server has the app's package (a stored zip of `after`)
};

std::string ListOf(const std::map<std::string, std::string>& files) {
    std::string list;
    for (const auto& [path, bytes] : files) list += path + "|" + hub::Md5OfText(bytes) + "\n";
    return list;
}

// Installs `before` in a data folder of its own, runs one update of the app to its end; seconds,
// or -1 when it failed.
double RunUpdate(const Scenario& s, const fs::path& data, const std::string& base) {
    // The store of the run before is closed first (the first run has none to open).
    static bool ranBefore = false;
    if (ranBefore) hub::SQLite::Instance().CloseDB();
    ranBefore = true;
    bench::SetUpUpdater(data, base);
    for (const auto& [path, bytes] : s.before) Write(data / path, bytes);
    Write(data / (s.app + ".txt"), ListOf(s.before));
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool ended = false, failed = false;
    updater->ClearCallbacks();
    updater->OnComplete = [&](const std::string&) { ended = true; };
    updater->OnFail = [&](const std::string&) { failed = ended = true; };
    updater->OnNoUpdate = [&] { failed = ended = true; };
    const auto start = Clock::now();
    updater->UpdateGame(s.app, -1);
    auto& engine = engine::Engine::Instance();
    while (!ended) engine.Step();
    const double seconds = bench::SecondsSince(start);
    if (failed) {
        std::printf("  the update of %s failed\n", s.app.c_str());
        return -1;
    }
    for (const auto& [path, bytes] : s.after) {
        std::ifstream in(data / path, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), {});
        if (got != bytes) {
            std::printf("  %s is not the listed file\n", path.c_str());
            return -1;
        }
    }
    return seconds;
}

// The app's package as `hubkit publish` would serve it (stored: noise does not compress), and
// its description; false when it could not be made.
bool PutPackage(const Scenario& s, PacedServer& server, const fs::path& dir) {
    for (const auto& [path, bytes] : s.after) Write(dir / "package" / path, bytes);
    const fs::path zip = dir / (s.app + ".zip");
    const std::string command = "cd '" + (dir / "package").string() + "' && zip -q -0 -r -X '" + zip.string() + "' " + s.app;
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(zip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    server.Put(kFolder + s.app + ".zip.txt", hub::Md5OfText(bytes) + "|" + std::to_string(bytes.size()));
    server.Put(kFolder + s.app + ".zip", std::move(bytes));
    std::error_code ec;
    fs::remove_all(dir / "package", ec);
    fs::remove(zip, ec);
    return true;
}

bool Run(const Scenario& s, PacedServer& server, const fs::path& dir, double mbit) {
    std::printf("%s\n", s.name.c_str());
    for (const auto& [path, bytes] : s.after) server.Put(kFolder + path, bytes);
    server.Put(kFolder + s.app + ".txt", ListOf(s.after));
    if (!s.package)
        server.Put(kFolder + s.app + ".zip.txt", "probe");
    else if (!PutPackage(s, server, dir)) {
        std::printf("  the package could not be made (is zip installed?)\n");
        return false;
    }

    hub::PatchIndex index;
    index.app = s.app;
    std::map<std::string, std::string> patches;  // by name in the version folder
    double makeSeconds = 0, applyCpu = 0;
    uint64_t changedBytes = 0, patchBytes = 0;
    for (const std::string& path : s.changed) {
        const std::string& from = s.before.at(path);
        const std::string& to = s.after.at(path);
        auto makeStart = Clock::now();
        auto made = hub::DeltaPatch::Make(std::string_view(from), std::string_view(to), hub::DeltaPatch::Settings{});
        makeSeconds += bench::SecondsSince(makeStart);
        if (!made || !*made) {
            std::printf("  no patch: %s\n", made ? "it does not pay" : made.message().c_str());
            return false;
        }
        const std::string& patch = **made;
        auto& target = index.files[path];
        target.md5 = hub::Md5OfText(to);
        target.size = static_cast<int64_t>(to.size());
        target.from[hub::Md5OfText(from)] = {hub::Sha256Of(patch), static_cast<int64_t>(patch.size())};

        // Applying alone, on this thread, for its CPU time.
        Write(dir / "apply" / "old", from);
        Write(dir / "apply" / "patch", patch);
        const double cpuStart = ThreadCpuSeconds();
        auto applied = hub::DeltaPatch::Apply((dir / "apply" / "old").string(), (dir / "apply" / "patch").string(),
                                              (dir / "apply" / "out").string(), target.size);
        applyCpu += ThreadCpuSeconds() - cpuStart;
        if (!applied || *applied != target.md5) return false;
        changedBytes += to.size();
        patchBytes += patch.size();
        patches[hub::PatchIndex::PatchName(s.app, target.from.begin()->first, target.md5)] = patch;
    }

    server.Remove(kFolder + hub::PatchIndex::FileName(s.app));
    server.TakeServed();
    const double full = RunUpdate(s, dir / "full", server.base());
    const uint64_t fullBytes = server.TakeServed();
    server.Put(kFolder + hub::PatchIndex::FileName(s.app), index.Json());
    for (auto& [name, patch] : patches) server.Put(kFolder + name, patch);
    const double delta = RunUpdate(s, dir / "delta", server.base());
    const uint64_t deltaBytes = server.TakeServed();
    if (full < 0 || delta < 0) {
        std::printf("  an update failed\n");
        return false;
    }
    uint64_t total = 0;
    for (const auto& [path, bytes] : s.after) total += bytes.size();
    const double at50 = double(changedBytes) * 8 / 50e6;
    std::printf("  %zu changed files, %.1f MB (app %.1f MB), patches %llu B, made in %.2f s\n", s.changed.size(),
                double(changedBytes) / 1e6, double(total) / 1e6, static_cast<unsigned long long>(patchBytes), makeSeconds);
    std::printf("  served: full update %llu B, delta update %llu B: %.2f%% (target <= 5%%)\n",
                static_cast<unsigned long long>(fullBytes), static_cast<unsigned long long>(deltaBytes),
                100.0 * double(deltaBytes) / double(fullBytes));
    std::printf("  at %.0f Mbit/s: full %.2f s, delta %.2f s: %.1fx faster (target >= 10x)\n", mbit, full, delta, full / delta);
    std::printf("  applying: %.3f s of CPU; the whole files at 50 Mbit/s: %.2f s (target: less)\n", applyCpu, at50);
    bench::TableLine(s.row + "-bytes", s.label + ", bytes served (ours / peer)", "the whole update",
                     bench::Figure("%.2f%%", 100.0 * double(deltaBytes) / double(fullBytes)), "<= 5%");
    bench::TableLine(s.row + "-time", s.label + ", at " + bench::Figure("%.0f", mbit) + " Mbit/s", "the whole update",
                     bench::Figure("%.1fx", full / delta), ">= 10x");
    bench::TableLine(s.row + "-apply", s.label + ", CPU to apply (ours / peer)", "the whole update's time at 50 Mbit/s",
                     bench::Figure("%.2fx", applyCpu / at50), "< 1x");
    return deltaBytes * 20 <= fullBytes && full >= 10 * delta && applyCpu < at50;
}

} // namespace

int main(int argc, char** argv) {
    const double mbit = argc > 1 ? std::atof(argv[1]) : 10;
    engine::Log::SetStderrEnabled(false);
    const fs::path dir = fs::temp_directory_path() / ("hubkit-delta-bench-" + std::to_string(::getpid()));
    PacedServer server(mbit * 1e6 / 8);

    Scenario bundle{"a 50 MB bundle, 1% of it changed", "delta-update-50mb-bundle", "50 MB bundle",
                    "mainapp", {}, {}, {"mainapp/world.bundle"}};
    bundle.before[bundle.changed[0]] = Noise(50'000'000, 1);
    bundle.after[bundle.changed[0]] = OnePercentChanged(bundle.before[bundle.changed[0]], 2);
    bundle.before["mainapp/ui.bundle"] = bundle.after["mainapp/ui.bundle"] = Noise(100000, 3);

    Scenario sub{"a 200 MB sub app, one asset of it changed", "delta-update-sub-app-one-asset",
                 "sub app, 1 of 40 assets", "level9", {}, {},
                 {"level9/asset17.bundle"}};
    for (int i = 0; i < 40; ++i) {
        const std::string path = "level9/asset" + std::to_string(i) + ".bundle";
        sub.before[path] = sub.after[path] = Noise(5'000'000, 100 + i);
    }
    sub.after[sub.changed[0]] = OnePercentChanged(sub.before[sub.changed[0]], 4);

    Scenario many{"a 40 MB sub app, 35 of its 40 assets changed", "delta-update-sub-app-35-assets",
                  "sub app, 35 of 40 assets", "level8", {}, {}, {},
                  true};
    for (int i = 0; i < 40; ++i) {
        const std::string path = "level8/asset" + std::to_string(i) + ".bundle";
        many.before[path] = many.after[path] = Noise(1'000'000, 200 + i);
        if (i >= 35) continue;
        many.after[path] = OnePercentChanged(many.before[path], 300 + i);
        many.changed.push_back(path);
    }

    bool met = true;
    for (const Scenario* s : {&bundle, &sub, &many}) {
        met = Run(*s, server, dir / s->app, mbit) && met;
    }
    std::printf("%s\n", met ? "every target met" : "a target was missed");
    bench::PrintPeakRss();
    bench::TearDownUpdater(server.server(), server.thread(), dir);
    return met ? 0 : 1;
}
