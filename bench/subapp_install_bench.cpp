// Compares a sub-app install through the updater (download, check against the package
// description, unpack, write the marker) of a 200 MB package with curl, md5sum and unzip run one
// after another on the same package, served by the same loopback server.
// The package is published with `hubkit publish` (deflated, as the content server holds it) from a
// tree of mixed files: many small text-like files, some medium ones, a few large ones,
// compressible and incompressible. Rounds alternate between the two into fresh folders with the
// disk flushed before each (not timed); the median round is reported. The ratio is our time over
// the peer's: the target is at most 1.2.

#include "bench/lib/BenchFiles.h"
#include "bench/lib/BenchTiming.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr uint64_t kPackageBytes = 220ull << 20;
constexpr int kRounds = 5;

bool Install() {
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool done = false, ended = false;
    updater->ClearCallbacks();
    updater->OnComplete = [&](const std::string&) { done = ended = true; };
    updater->OnFail = [&](const std::string&) { ended = true; };
    updater->DownloadSonApp("big", 1);
    auto& engine = engine::Engine::Instance();
    while (!ended) engine.Step();
    return done;
}

} // namespace

int main() {
    for (const char* tool : {"curl", "md5sum", "unzip"})
        if (!bench::HaveTool(tool)) {
            std::fprintf(stderr, "subapp_install_bench: needs curl, md5sum and unzip\n");
            return 2;
        }
    fs::path dir = fs::temp_directory_path() / ("hubkit-install-bench-" + std::to_string(getpid()));
    // The sub app "big": its bundle folder holds the tree.
    uint64_t bytes = bench::MakeMixedTree(dir / "source" / "big" / "big", kPackageBytes, 6);
    fs::create_directories(dir / "source" / "big" / "bigbytes");
    fs::path hubkit = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hubkit";
    std::string publish = "'" + hubkit.string() + "' publish --source '" + (dir / "source").string() + "' --out '" +
                          (dir / "www").string() + "' --version 1 >/dev/null 2>&1";
    if (std::system(publish.c_str()) != 0) {
        std::fprintf(stderr, "subapp_install_bench: publishing the package failed (%s)\n", publish.c_str());
        return 1;
    }
    fs::remove_all(dir / "source");
    fs::path package = dir / "www" / "android" / "production" / "1" / "big.zip";
    std::printf("package: %.1f MB packed, %.1f MB unpacked\n", fs::file_size(package) / 1e6, bytes / 1e6);

    // A static server that streams files from disk in 1 MiB pieces.
    httplib::Server server;
    fs::path www = dir / "www";
    server.Get(".*", [www](const httplib::Request& request, httplib::Response& response) {
        fs::path file = www / request.path.substr(1);
        std::error_code ec;
        if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file, ec)) {
            response.status = 404;
            return;
        }
        auto size = fs::file_size(file);
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        response.set_content_provider(size, "application/octet-stream",
                                      [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                          static thread_local std::vector<char> buffer(1 << 20);
                                          in->seekg(static_cast<std::streamoff>(offset));
                                          size_t n = std::min(length, buffer.size());
                                          in->read(buffer.data(), static_cast<std::streamsize>(n));
                                          return sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
                                      });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    fs::path data = dir / "data";
    fs::create_directories(data);
    bench::SetUpUpdater(data, base);

    std::string peer = "curl -s -H 'Accept-Encoding:' -o '" + (dir / "peer.zip").string() + "' '" + base +
                       "android/production/1/big.zip' && md5sum '" + (dir / "peer.zip").string() +
                       "' >/dev/null && unzip -q -o '" + (dir / "peer.zip").string() + "' -d '" + (dir / "peer").string() + "'";
    std::vector<double> peerTimes, ourTimes;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        fs::remove_all(dir / "peer");
        fs::remove(dir / "peer.zip");
        sync();
        auto start = Clock::now();
        ok = std::system(peer.c_str()) == 0;
        peerTimes.push_back(bench::SecondsSince(start));

        hub::AppUpdateAndDownloader::Instance()->DeleteApp("big");
        sync();
        start = Clock::now();
        ok = ok && Install();
        ourTimes.push_back(bench::SecondsSince(start));
        ok = ok && fs::exists(data / "big.txt");
    }

    bench::TearDownUpdater(server, serving, dir);
    if (!ok) {
        std::fprintf(stderr, "subapp_install_bench: a round failed\n");
        return 1;
    }
    double peerTime = bench::Median(peerTimes), ourTime = bench::Median(ourTimes);
    std::printf("curl + md5sum + unzip:   %.3f s\n", peerTime);
    std::printf("DownloadSonApp:          %.3f s\n", ourTime);
    std::printf("ratio ours/peer:         %.2fx (target <= 1.2)\n", ourTime / peerTime);
    return 0;
}
