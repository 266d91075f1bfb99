#pragma once

// What the benchmarks that run whole resource updates against servers in other processes share:
// nginx (through bench/lib/nginx.sh) and `hubkit serve` from the build tree, each on 127.0.0.1,
// and one run of the updater against either, on the virtual clock (the frame loop still waits on
// the real transfers between frames).

#include "bench/lib/BenchTiming.h"
#include "bench/lib/Shell.h"
#include "bench/lib/SourceTree.h"
#include "bench/lib/UpdaterBench.h"
#include "engine/core/Engine.h"
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace bench {

// The folder under a served root where the updater looks for release 1 of the apps.
inline const char* kReleaseFolder = "android/production/1";

// A content server in another process; `url` ends with '/', empty when it could not be started.
struct ChildServer {
    std::string url;
    std::string nginxDir;  // nginx's scratch folder, for nginx_stop
    pid_t pid = -1;        // hubkit serve
};

// nginx serving `root`, or an empty url (with a message) when it cannot be had.
inline ChildServer StartNginx(const std::filesystem::path& root) {
    std::string started = CaptureOutput("bash -c " + ShellQuote("source " + ShellQuote(NginxHelper()) + " && nginx_start " +
                                                                ShellQuote(root.string()) +
                                                                " >/dev/null && echo \"$NGINX_URL\" && echo \"$NGINX_DIR\""));
    std::istringstream lines(started);
    ChildServer server;
    std::getline(lines, server.url);
    std::getline(lines, server.nginxDir);
    if (server.url.empty() || server.nginxDir.empty()) {
        std::printf("nginx could not be had: its runs are skipped\n");
        return {};
    }
    server.url += "/";
    return server;
}

// `hubkit serve` of the build tree this benchmark belongs to, serving `root` on a free port, or an
// empty url (with a message) when it does not start.
inline ChildServer StartHubkitServe(const std::filesystem::path& root) {
    const std::filesystem::path build = ProgramFolder().parent_path();
    std::string tool = (build / "hubkit").string();
    if (::access(tool.c_str(), X_OK) != 0) tool = (build / "tools" / "hubkit").string();
    if (::access(tool.c_str(), X_OK) != 0) {
        std::printf("%s is not built: the hubkit serve runs are skipped\n", tool.c_str());
        return {};
    }
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string dir = root.string();
    std::vector<std::string> argv = {tool, "serve", dir, "--port", "0", "--host", "127.0.0.1", "--quiet"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ChildServer server;
    int spawned = posix_spawn(&server.pid, tool.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        std::printf("hubkit serve did not start: its runs are skipped\n");
        return {};
    }
    // Its first line names the address it serves.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    size_t at = line.find("http://");
    if (at == std::string::npos) {
        std::printf("hubkit serve said \"%s\": its runs are skipped\n", line.c_str());
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
        return {};
    }
    server.url = line.substr(at);
    if (server.url.back() != '/') server.url += '/';
    return server;
}

inline void StopServer(ChildServer& server) {
    if (!server.nginxDir.empty())
        CaptureOutput("bash -c " + ShellQuote("source " + ShellQuote(NginxHelper()) + " && NGINX_DIR=" +
                                              ShellQuote(server.nginxDir) + " && nginx_stop"));
    if (server.pid > 0) {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
    }
    server = {};
}

// Writes the server side of an app "mainapp" whose list is `list` under `root` (the files
// themselves are the caller's), and the package description the updater asks for first.
inline void WriteServedList(const std::filesystem::path& root, const std::string& list) {
    const std::filesystem::path release = root / kReleaseFolder;
    std::filesystem::create_directories(release);
    std::ofstream(release / "mainapp.txt", std::ios::binary) << list;
    std::ofstream(release / "mainapp.zip.txt", std::ios::binary) << "x|1";
}

struct UpdateRun {
    double seconds = 0;
    uint64_t frames = 0;
    bool ok = false;
};

// One whole resource update of "mainapp" into a fresh data folder `data` whose local list is
// `localList`, from the server at `base`, at the given pace.
inline UpdateRun RunResourceUpdate(const std::filesystem::path& data, const std::string& localList,
                                   const std::string& base, int startsPerFrame, int atOnce) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::create_directories(data);
    std::ofstream(data / "mainapp.txt", std::ios::binary) << localList;
    SetUpUpdater(data, base);
    hub::OperatorSettings::Get().downloadStartsPerFrame = startsPerFrame;
    hub::OperatorSettings::Get().downloadsAtOnce = atOnce;
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    bool completed = false, failed = false;
    updater->OnComplete = [&](const std::string&) { completed = true; };
    updater->OnFail = [&](const std::string&) { failed = true; };
    updater->OnNoUpdate = [&] { failed = true; };
    auto& engine = engine::Engine::Instance();
    const uint64_t firstFrame = engine.timeState().frameCount;
    auto start = Clock::now();
    updater->UpdateGame("mainapp", -1);
    while (!completed && !failed) engine.Step();
    UpdateRun run;
    run.seconds = SecondsSince(start);
    run.frames = engine::Engine::Instance().timeState().frameCount - firstFrame;
    run.ok = !failed;
    engine::Engine::Reset();
    hub::SQLite::Instance().CloseDB();
    hub::OperatorSettings::Reset();
    return run;
}

} // namespace bench
