// DownloadSingleFiles on 1,000 files of 4-64 KiB served by nginx on 127.0.0.1, on the real clock
// at 60 frames per second.
//
// With its default pace (one start per frame, at most ten at once) it is measured against the
// bound those rules allow: on a loopback link every file ends within the frame after its start,
// so the ten-at-once rule never binds and the bound is one frame per file plus the frame in which
// the last one ends (target <= 1.10x).
//
// With the pace the operator's settings allow (downloadStartsPerFrame 10, downloadsAtOnce 10) it
// is measured against curl --parallel, ten at once, which fetches the same files with no frames to
// keep: the figure is the queue's throughput as a share of curl's (target >= 0.20x). Each file
// holds its slot for one frame (it ends in the frame after its start, whose late pass hands its
// slot on); a last run shows the pace at which the settings reach the target.
//
// nginx comes from Debian's packages through bench/lib/nginx.sh (installed when missing and run
// as root); without it the benchmark says so and exits 0.

#include "bench/lib/BenchTable.h"
#include "bench/lib/Shell.h"
#include "bench/lib/SourceTree.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/DownloadSingleFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::CaptureOutput;
using bench::ShellQuote;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr double kFps = 60.0;
constexpr int kAtOnce = 10;
constexpr int kWideStarts = 40;
constexpr int kWideAtOnce = 80;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Run {
    double seconds = 0;
    uint64_t frames = 0;
    bool ok = false;
};

// Fetches every file into `out` through a fresh DownloadSingleFiles paced by the operator's
// settings, on the real clock.
Run RunQueue(const std::string& url, const fs::path& out, int startsPerFrame, int atOnce) {
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Real, 1.0 / kFps);
    hub::OperatorSettings::Get().downloadStartsPerFrame = startsPerFrame;
    hub::OperatorSettings::Get().downloadsAtOnce = atOnce;
    auto& engine = engine::Engine::Instance();
    hub::DownloadSingleFiles::AssetGroup group;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(i);
        group.push_back(std::make_shared<hub::DownloadSingleFiles::Asset>(url + "/" + name, (out / name).string()));
    }
    bool loaded = false, failed = false;
    hub::DownloadSingleFiles* queue = hub::DownloadSingleFiles::Instance();
    auto start = Clock::now();
    uint64_t firstFrame = engine.timeState().frameCount;
    queue->LoadGroup(
        group, [&](const hub::DownloadSingleFiles::AssetGroup&) { loaded = true; },
        [&](const hub::DownloadSingleFiles::AssetGroup&) { failed = true; });
    while (!loaded && !failed) engine.Step();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.frames = engine.timeState().frameCount - firstFrame;
    run.ok = !failed;
    engine::Engine::Reset(engine::ClockKind::Real);
    hub::OperatorSettings::Reset();
    return run;
}

bool SameFiles(const fs::path& a, const fs::path& b, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = "f" + std::to_string(i);
        if (ReadAll(a / name) != ReadAll(b / name)) {
            std::fprintf(stderr, "queue_download: %s differs\n", name.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main() {
    const fs::path helper = bench::NginxHelper();
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("hubkit-queuebench-" + std::to_string(rd()));
    const fs::path www = root / "www";
    fs::create_directories(www);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> size(4 * 1024, 64 * 1024);
    uint64_t totalBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string body(static_cast<size_t>(size(random)), '\0');
        for (auto& c : body) c = static_cast<char>(random());
        totalBytes += body.size();
        std::ofstream(www / ("f" + std::to_string(i)), std::ios::binary) << body;
    }

    std::string started = CaptureOutput("bash -c " + ShellQuote("source " + ShellQuote(helper.string()) + " && nginx_start " +
                                                    ShellQuote(www.string()) + " >/dev/null && echo \"$NGINX_URL\" && echo \"$NGINX_DIR\""));
    std::istringstream lines(started);
    std::string url, nginxDir;
    std::getline(lines, url);
    std::getline(lines, nginxDir);
    if (url.empty() || nginxDir.empty()) {
        std::printf("queue_download: skipped, nginx could not be had\n");
        fs::remove_all(root);
        return 0;
    }

    const Run paced = RunQueue(url, root / "hub", 1, kAtOnce);
    const Run fast = RunQueue(url, root / "hub-fast", kAtOnce, kAtOnce);
    const Run fastest = RunQueue(url, root / "hub-fastest", kWideStarts, kWideAtOnce);
    bool hubOk = paced.ok && SameFiles(www, root / "hub", kFiles);
    bool fastOk = fast.ok && SameFiles(www, root / "hub-fast", kFiles) && fastest.ok &&
                  SameFiles(www, root / "hub-fastest", kFiles);

    // curl, ten transfers at once.
    fs::create_directories(root / "curl");
    {
        std::ofstream config(root / "curl.cfg");
        for (int i = 0; i < kFiles; ++i) {
            std::string name = "f" + std::to_string(i);
            config << "url = \"" << url << "/" << name << "\"\noutput = \"" << (root / "curl" / name).string() << "\"\n";
        }
    }
    auto curlStart = Clock::now();
    int curlStatus = std::system(("curl --silent --no-progress-meter --fail --parallel --parallel-max " + std::to_string(kAtOnce) + " -K " +
                                  ShellQuote((root / "curl.cfg").string()))
                                     .c_str());
    double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
    bool curlOk = curlStatus == 0 && SameFiles(www, root / "curl", kFiles);

    CaptureOutput("bash -c " + ShellQuote("source " + ShellQuote(helper.string()) + " && NGINX_DIR=" + ShellQuote(nginxDir) + " && nginx_stop"));
    fs::remove_all(root);

    double bound = (kFiles + 1) / kFps;
    std::printf("queue_download: %d files, %.1f MiB, 4-64 KiB each, nginx on 127.0.0.1, %.0f fps\n", kFiles,
                static_cast<double>(totalBytes) / (1 << 20), kFps);
    std::printf("queue_download: DownloadSingleFiles, 1 start a frame, %d at once: %.2f s in %llu frames%s; bound "
                "%.2f s; ratio %.3f (target <= 1.10)\n",
                kAtOnce, paced.seconds, static_cast<unsigned long long>(paced.frames),
                hubOk ? "" : " (FAILED: files differ or missing)", bound, paced.seconds / bound);
    bench::TableLine("queue-1000-files-paced", "DownloadSingleFiles, 1,000 small files (ours / peer time)",
                     "one start a frame", bench::Figure("%.3fx", paced.seconds / bound), "<= 1.1x");
    std::printf("queue_download: DownloadSingleFiles, %d starts a frame, %d at once: %.2f s in %llu frames%s\n",
                kAtOnce, kAtOnce, fast.seconds, static_cast<unsigned long long>(fast.frames),
                fastOk ? "" : " (FAILED: files differ or missing)");
    if (curlOk) {
        std::printf("queue_download: curl --parallel --parallel-max %d %.2f s; DownloadSingleFiles at %d starts a "
                    "frame, %d at once has %.3fx its throughput (target >= 0.20)\n",
                    kAtOnce, curlSeconds, kAtOnce, kAtOnce, curlSeconds / fast.seconds);
        std::printf("queue_download: DownloadSingleFiles, %d starts a frame, %d at once: %.2f s in %llu frames, "
                    "%.3fx curl's throughput\n",
                    kWideStarts, kWideAtOnce, fastest.seconds, static_cast<unsigned long long>(fastest.frames),
                    curlSeconds / fastest.seconds);
        bench::TableLine("queue-1000-files-10-at-once", "DownloadSingleFiles, 1,000 small files, 10 at once",
                         "curl --parallel", bench::Figure("%.3fx", curlSeconds / fast.seconds), ">= 0.2x");
    } else
        std::printf("queue_download: curl --parallel FAILED\n");
    bench::PrintPeakRss();
    return hubOk && fastOk ? 0 : 1;
}
