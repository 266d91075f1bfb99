// `hubkit serve` against nginx on 127.0.0.1, both serving the same folder:
//   1. the second and later requests on a kept-alive connection (a 20 KiB file), median latency
//      (target <= 1 ms; before it was event-driven, each such request waited out the client's
//      delayed acknowledgement, 40 ms and more);
//   2. a fresh GET on a new connection while 300 other connections are open, half of them idle
//      and half stopped in the middle of their headers, median latency (target <= 1 ms: answered
//      at once; a server that gives each connection a thread of a small pool answers it late or
//      never). The 300 come from ten loopback addresses (127.0.0.2-11), 30 each, under the
//      server's default per-client limit.
// The two servers are measured in alternating rounds; every request has a 10 s guard, past which
// it counts as unanswered. Prints the peak RSS of both servers and of this program.
//
// nginx comes from Debian's packages through bench/lib/nginx.sh (installed when missing and run
// as root); without it the benchmark says so and measures hubkit serve alone. Takes a few
// seconds and 2 MiB of temp space.

#include "bench/lib/BenchTiming.h"
#include "bench/lib/Shell.h"
#include "bench/lib/SourceTree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::CaptureLines;
using bench::ShellQuote;

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 20 * 1024;
constexpr int kRounds = 5;
constexpr int kKeptAliveRequests = 200;  // per round, after the first
constexpr int kHeld = 300;
constexpr int kFreshRequests = 40;  // per round

// A client socket from the loopback address `from` to 127.0.0.1:port; -1 when it cannot connect.
int Connect(int port, const char* from = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a GET of `path` and reads its whole answer; false when none came (or not a 200).
bool Fetch(int fd, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string got;
    char chunk[65536];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    while (headEnd == std::string::npos || got.size() < want) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        got.append(chunk, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
            if (got.compare(0, 12, "HTTP/1.1 200") != 0) return false;
            size_t at = got.find("\nContent-Length:");
            if (at == std::string::npos) at = got.find("\ncontent-length:");
            if (at == std::string::npos || at > headEnd) return false;
            want = headEnd + 4 + std::strtoull(got.c_str() + at + 16, nullptr, 10);
        }
    }
    return true;
}

struct Server {
    std::string name;
    int port = 0;
    std::vector<double> keptAliveMs, freshMs;
    int unanswered = 0;
};

// Median milliseconds of the second and later requests on one connection.
void KeptAliveRound(Server& server) {
    int fd = Connect(server.port);
    if (fd < 0 || !Fetch(fd, "/file.bin")) {
        ++server.unanswered;
        if (fd >= 0) ::close(fd);
        return;
    }
    for (int i = 0; i < kKeptAliveRequests; ++i) {
        auto start = bench::Clock::now();
        if (!Fetch(fd, "/file.bin")) {
            ++server.unanswered;
            break;
        }
        server.keptAliveMs.push_back(bench::SecondsSince(start) * 1000);
    }
    ::close(fd);
}

// Fresh GETs, each on a new connection, while kHeld connections sit idle or half-sent.
void CrowdedRound(Server& server) {
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 10);
        int fd = Connect(server.port, from.c_str());
        if (fd < 0) continue;
        if (i % 2) {
            const std::string part = "GET /file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        }
        held.push_back(fd);
    }
    for (int i = 0; i < kFreshRequests; ++i) {
        auto start = bench::Clock::now();
        int fd = Connect(server.port);
        const bool answered = fd >= 0 && Fetch(fd, "/file.bin");
        if (fd >= 0) ::close(fd);
        if (!answered) {
            ++server.unanswered;
            break;
        }
        server.freshMs.push_back(bench::SecondsSince(start) * 1000);
    }
    for (int fd : held) ::close(fd);
}


// A process's peak resident set in MiB (VmHWM), or 0 when it cannot be read.
double PeakRssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// `hubkit serve DIR --port 0 --quiet` as a child; its port is read from the line it prints.
struct Hubkit {
    pid_t pid = -1;
    int port = 0;
    bool Start(const fs::path& dir) {
        const fs::path binary = fs::canonical("/proc/self/exe").parent_path().parent_path() / "hubkit";
        int pipes[2];
        if (pipe(pipes) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(pipes[1], STDOUT_FILENO);
            close(pipes[0]);
            close(pipes[1]);
            execl(binary.c_str(), "hubkit", "serve", dir.c_str(), "--port", "0", "--quiet", nullptr);
            _exit(127);
        }
        close(pipes[1]);
        FILE* out = fdopen(pipes[0], "r");
        char line[1024];
        const bool said = out && std::fgets(line, sizeof line, out);
        if (out) fclose(out);
        if (!said) return false;
        const std::string text = line;
        port = std::atoi(text.c_str() + text.rfind(':') + 1);
        return port > 0;
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

void Report(const char* what, const Server& ours, const std::optional<Server>& nginx, bool keptAlive) {
    const double mine = bench::Median(keptAlive ? ours.keptAliveMs : ours.freshMs);
    const double theirs = nginx ? bench::Median(keptAlive ? nginx->keptAliveMs : nginx->freshMs) : 0;
    std::printf("serve: %s: hubkit serve %.3f ms", what, mine);
    if (nginx) std::printf(", nginx %.3f ms", theirs);
    std::printf(" (target <= 1 ms)\n");
}

} // namespace

int main() {
    std::random_device random;
    const fs::path root = fs::temp_directory_path() / ("hubkit-servebench-" + std::to_string(random()));
    fs::create_directories(root);
    {
        std::mt19937 bytes(20240611);
        std::string body(kFileBytes, '\0');
        for (auto& c : body) c = static_cast<char>(bytes());
        std::ofstream(root / "file.bin", std::ios::binary) << body;
    }
    // Both servers and this program hold a descriptor per connection.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);

    Hubkit hubkit;
    if (!hubkit.Start(root)) {
        std::printf("serve: FAILED: hubkit serve did not start\n");
        fs::remove_all(root);
        return 1;
    }
    Server ours{"hubkit serve", hubkit.port, {}, {}, 0};
    // Most of the command's memory is its libraries, there before the first connection.
    const double oursAtStart = PeakRssMiB(hubkit.pid);

    const fs::path helper = bench::NginxHelper();
    const auto started = CaptureLines("bash -c " + ShellQuote("source " + ShellQuote(helper.string()) + " && nginx_start " +
                                                  ShellQuote(root.string()) +
                                                  " >/dev/null && echo \"$NGINX_PORT\" && echo \"$NGINX_DIR\""));
    std::optional<Server> nginx;
    std::string nginxDir;
    if (started.size() >= 2 && std::atoi(started[0].c_str()) > 0) {
        nginx = Server{"nginx", std::atoi(started[0].c_str()), {}, {}, 0};
        nginxDir = started[1];
    } else {
        std::printf("serve: nginx could not be had; measuring hubkit serve alone\n");
    }

    for (int round = 0; round < kRounds; ++round) {
        KeptAliveRound(ours);
        if (nginx) KeptAliveRound(*nginx);
    }
    for (int round = 0; round < kRounds; ++round) {
        CrowdedRound(ours);
        if (nginx) CrowdedRound(*nginx);
    }

    double nginxRss = 0;
    if (nginx) {
        // The master and its workers.
        for (const auto& pid : CaptureLines("pgrep -P \"$(cat " + ShellQuote(nginxDir + "/nginx.pid") + ")\"; cat " +
                                     ShellQuote(nginxDir + "/nginx.pid")))
            nginxRss += PeakRssMiB(std::atoi(pid.c_str()));
        CaptureLines("bash -c " + ShellQuote("source " + ShellQuote(helper.string()) + " && NGINX_DIR=" + ShellQuote(nginxDir) + " && nginx_stop"));
    }
    const double oursRss = PeakRssMiB(hubkit.pid);
    hubkit.Stop();
    fs::remove_all(root);

    std::printf("serve: a %zu KiB file from 127.0.0.1; %d rounds, alternated\n", kFileBytes / 1024, kRounds);
    Report("2nd and later requests on a kept-alive connection, median", ours, nginx, true);
    Report("a fresh GET with 300 idle and half-sent connections open, median", ours, nginx, false);
    for (const Server* server : {&ours, nginx ? &*nginx : nullptr})
        if (server && server->unanswered)
            std::printf("serve: FAILED: %s left %d requests unanswered within 10 s\n", server->name.c_str(),
                        server->unanswered);
    std::printf("serve: peak RSS: hubkit serve %.1f MiB (%.1f MiB before the first connection), nginx %.1f MiB "
                "(master and workers), this program %.1f MiB\n",
                oursRss, oursAtStart, nginxRss, [] {
                    rusage usage{};
                    getrusage(RUSAGE_SELF, &usage);
                    return static_cast<double>(usage.ru_maxrss) / 1024.0;
                }());
    auto row = [&](const char* id, const char* work, bool keptAlive) {
        const auto& mine = keptAlive ? ours.keptAliveMs : ours.freshMs;
        char peer[64] = "nginx not run";
        if (nginx)
            std::snprintf(peer, sizeof peer, "nginx %.2f ms",
                          bench::Median(keptAlive ? nginx->keptAliveMs : nginx->freshMs));
        if (ours.unanswered)
            std::printf("table: %s | %s | %s | no answer | <= 1 ms\n", id, work, peer);
        else
            std::printf("table: %s | %s | %s | %.2f ms | <= 1 ms\n", id, work, peer, bench::Median(mine));
    };
    row("serve-keepalive-request", "hubkit serve: 2nd+ GET of 20 KiB on a kept-alive connection", true);
    row("serve-300-idle-connections", "hubkit serve: fresh GET with 300 idle/half-sent connections open", false);
    return ours.unanswered ? 1 : 0;
}
