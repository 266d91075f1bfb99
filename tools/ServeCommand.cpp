/*
 * Registers the serve subcommand and runs it: the parser fills a shared ServeOptions, and the
 * command's callback hands it to Serve. Serve configures and binds the server, then runs it on the
 * calling thread while a second thread turns a stop signal into Stop. Signals are blocked before
 * any thread starts, and the limits, callbacks and collect file are in place before Run begins to
 * answer. A setup failure prints its reason and returns kExitFatal.
 */
#include "tools/Command.h"
#include "tools/StaticServer.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace tools {
namespace {

struct ServeOptions {
    std::string dir;
    // Loopback by default, so other machines can connect only when --host names another address.
    std::string host = "127.0.0.1";
    int port = 8080;
    bool quiet = false;
    std::string collect;
    // Held in MiB while the server counts bytes: shifted down by 20 here and back up in Serve.
    uint64_t collectLimitMiB = StaticServer::kDefaultCollectLimit >> 20;
    std::string tlsCert;
    std::string tlsKey;
    StaticServer::Limits limits;
};

// Each connection is a descriptor: the soft limit is raised towards the hard one so that
// --max-connections is not cut short by the default of 1024 files.
void RaiseOpenFileLimit(unsigned connections) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    // For 1000 connections the aim is 1064 descriptors, or the hard limit if that is lower.
    // Widening before the addition keeps a large count from wrapping.
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, rlim_t(connections) + 64);
    // A limit that is already high enough is left alone, never lowered.
    if (files.rlim_cur >= wanted) return;
    files.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &files);
}

int Serve(const ServeOptions& options) {
    // SIGINT and SIGTERM are taken by one waiting thread, so the server threads started below
    // inherit the blocked mask and a signal never interrupts a request half-way.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A blocked signal stays pending, so one that arrives before the waiter exists is still taken
    // by its sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const bool tls = !options.tlsCert.empty();
    if (tls) {
        std::string keyWarning;
        if (auto usable = StaticServer::CheckTlsFiles({options.tlsCert, options.tlsKey}, &keyWarning); !usable) {
            SayError("serve: " + usable.message());
            return kExitFatal;
        }
        if (!keyWarning.empty()) SayError("serve: warning: " + keyWarning);
    }
    // The TLS constructor reads both files into memory, so replacing them later does not affect
    // this run.
    auto made = tls ? std::make_unique<StaticServer>(options.dir, StaticServer::TlsFiles{options.tlsCert, options.tlsKey})
                    : std::make_unique<StaticServer>(options.dir);
    StaticServer& server = *made;
    server.SetLimits(options.limits);
    RaiseOpenFileLimit(options.limits.maxConnections);
    // Called from the server's own threads, hence one fprintf call for each whole line.
    if (!options.quiet) server.onRequest = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (!options.collect.empty()) {
        // Said whether or not requests are logged: the client's batches are lost from then on.
        server.onCollectFull = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        // The limit covers what the file already holds, not just this run's batches. The largest
        // option value, 2^20 MiB, becomes 2^40 bytes and fits in 64 bits.
        if (auto collecting = server.CollectInto(options.collect, options.collectLimitMiB << 20); !collecting) {
            SayError("serve: --collect: " + collecting.message());
            return kExitFatal;
        }
    }
    if (auto bound = server.Bind(options.host, options.port); !bound) {
        SayError("serve: " + bound.message());
        return kExitFatal;
    }
    // Prints the bound port rather than the requested one, which may be 0. Bind already listens,
    // so a client that reacts to this line can connect even before Run starts.
    std::printf("hubkit: serving %s at %s://%s:%d/\n", options.dir.c_str(), tls ? "https" : "http", options.host.c_str(),
                server.Port());
    // Stdout to a pipe is buffered, and a script waiting for the address would otherwise not see
    // it while the server runs.
    std::fflush(stdout);

    // Stop only sets a flag and wakes Run, so a signal taken before Run starts makes it return at
    // once.
    std::thread waiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    });
    auto served = server.Run();
    // Run also returns when the server fails; wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The waiter uses server by reference, so it must end before this function returns; destroying
    // a joinable std::thread would also terminate the process.
    waiter.join();
    if (!served) {
        SayError("serve: " + served.message());
        return kExitFatal;
    }
    // SIGINT and SIGTERM are how a server is stopped: that is a normal end.
    std::printf("hubkit: stopped serving\n");
    return kExitOk;
}

} // namespace

void AddServeCommand(Commands& commands) {
    // Shared because parsing writes into these fields after this function has returned; the
    // callback's copy keeps them alive until then.
    auto options = std::make_shared<ServeOptions>();
    auto* command = commands.Add("serve", "serve a content tree over HTTP or HTTPS for development (GET, HEAD, Range)",
                                 [options] { return Serve(*options); });
    command->add_option("dir", options->dir, "the folder to serve")->required()->check(CLI::ExistingDirectory);
    command->add_option("--port", options->port, "port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command->add_option("--host", options->host, "address to listen on")->capture_default_str();
    command->add_flag("--quiet", options->quiet, "do not log each request");
    command->add_option("--collect", options->collect,
                        "also take analytics batches POSTed to any path and append each, as one JSON line, to this file");
    command->add_option("--collect-limit", options->collectLimitMiB,
                        "the --collect file's limit in MiB: past it, batches are answered 507 and not kept")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 20))
        ->capture_default_str();
    auto* cert = command->add_option("--tls-cert", options->tlsCert,
                                     "serve HTTPS with this certificate (PEM: the server's, then any intermediates)");
    auto* key = command->add_option("--tls-key", options->tlsKey, "the private key (PEM) of --tls-cert");
    auto& limits = options->limits;
    // The value must be a reference to the field itself, as the parser stores through it later.
    // The lowest bound decides whether 0, meaning no limit, is accepted.
    auto addLimit = [command](const char* name, unsigned& value, const char* text, unsigned lowest, unsigned highest) {
        command->add_option(name, value, text)->check(CLI::Range(lowest, highest))->capture_default_str();
    };
    addLimit("--max-connections", limits.maxConnections,
             "connections open at once; past it, new ones wait unaccepted until one closes", 1, 1000000);
    addLimit("--max-per-client", limits.maxPerClient, "connections open at once from one address; 0 for no limit", 0,
             1000000);
    addLimit("--header-timeout", limits.headerTimeoutSeconds,
             "seconds a connection may send nothing before its request's headers are in; 0 for none", 0, 86400);
    addLimit("--idle-timeout", limits.idleTimeoutSeconds,
             "seconds a kept-alive connection, or a client reading an answer, may stay silent; 0 for none", 0, 86400);
    // Each option requires the other, so giving just one fails at parsing and Serve can decide on
    // TLS from the certificate alone.
    cert->needs(key);
    key->needs(cert);
}

} // namespace tools
