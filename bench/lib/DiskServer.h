/*
 * Serves GET requests from one folder on a background thread that the constructor starts and
 * Stop() ends. The handler maps each URL path to a file under the root and hands httplib a
 * callback, which then pulls the body piece by piece. The port is settled during construction, so
 * base() can be used straight away.
 */
#pragma once

// A static content server on 127.0.0.1 for the benchmarks: files of a folder, streamed from disk
// in 1 MiB pieces, so that the server's memory does not grow with the file.

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {

class DiskServer {
public:
    explicit DiskServer(std::filesystem::path root) : root_(std::move(root)) {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::filesystem::path file = root_ / request.path.substr(1);
            std::error_code ec;
            // A path containing ".." could climb out of the root, so it gets the same 404 as a
            // missing file or a folder.
            if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)) {
                response.status = 404;
                return;
            }
            auto size = std::filesystem::file_size(file);
            // Shared, because the callback outlives this handler and std::function needs a
            // copyable capture.
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            response.set_content_provider(size, "application/octet-stream",
                                          [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                              static thread_local std::vector<char> buffer(1 << 20);
                                              in->seekg(static_cast<std::streamoff>(offset));
                                              // `length` is what remains: a 2.5 MiB body goes out
                                              // as 1, 1 and 0.5 MiB.
                                              size_t n = std::min(length, buffer.size());
                                              in->read(buffer.data(), static_cast<std::streamsize>(n));
                                              return sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
                                          });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DiskServer() { Stop(); }
    DiskServer(const DiskServer&) = delete;
    DiskServer& operator=(const DiskServer&) = delete;

    // "http://127.0.0.1:PORT/".
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Later calls do nothing, so an explicit Stop() before destruction is fine. The join must
    // follow stop(), which makes listen_after_bind() return.
    void Stop() {
        if (!serving_.joinable()) return;
        server_.stop();
        serving_.join();
    }

private:
    std::filesystem::path root_;
    httplib::Server server_;
    int port_ = 0;
    std::thread serving_;
};

} // namespace bench
