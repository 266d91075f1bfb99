#pragma once

#include "engine/base/Result.h"
#include "hub/base/FileDigests.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace engine {
class WebRequest;
}

namespace hub {

// One file of a download queue, fetched with an HTTP GET and streamed to disk as it arrives:
// each chunk of the body is written at its place and added to the file's MD5 at once, so neither
// the memory it takes nor the work of checking it afterwards grows with the file. Polled with
// keepWaiting() by a step operation (co_await engine::KeepWaiting(fetch)); main thread only.
//
// A fetch succeeds on a whole 2xx answer (or a local file read) whose bytes all reached the disk;
// an error status, a connection error, a transfer that receives nothing for the operator's stall
// time and a file that cannot be created or written fail it.
//
// Two ways to treat the target:
// - plain (no Resume): a target that is there already is left as it is, and the fetch still
//   counts as done once its answer arrived whole. Otherwise the body streams into a temporary
//   file beside the target, which takes the target's name once whole, so that name never holds
//   a part of a file, even after a kill.
// - resumable: the body streams into the target itself, and whatever arrived stays there when
//   the transfer is cut, fails or is cancelled, for a later fetch to continue. A target whose
//   bytes so far were hashed into `Resume::prefix` (and still have its length) is continued with
//   "Range: bytes=N-": a 206 from byte N on is appended, a 200 is the whole file and replaces
//   the target, and a 206 for another range or a 416 is refused (nothing of it is written) and
//   the file is fetched again from its start. So is a continued file whose digest turns out not
//   to be `Resume::md5`: its first part was another version of the file. Whoever uses the file
//   still checks md5() against what it expects.
class FileFetch {
public:
    struct Resume {
        // The digest of the whole file.
        std::string md5;
        // The state of the digest after the bytes the target holds, when it holds some.
        std::optional<Md5Stream> prefix;
        // The file's signed size, when known: a body that would make the file longer fails at
        // the chunk that passes it, and the transfer stops there.
        int64_t maxSize = -1;
        // Also take the SHA-256 of a file fetched from its start (sha256()), for a check against
        // a signed digest that then need not read the file again.
        bool sha256 = false;
    };

    // The bytes a chunk of the body brings at most, each written as it comes.
    static constexpr size_t kChunkSize = 65536;

    // Starts at once. `logPrefix` starts the lines this fetch logs ("DownloadSingleFiles>> ").
    FileFetch(std::string url, std::string target, std::optional<Resume> resume, std::string logPrefix);
    ~FileFetch();
    FileFetch(const FileFetch&) = delete;
    FileFetch& operator=(const FileFetch&) = delete;

    // True while the fetch runs.
    bool keepWaiting();
    // Once the wait has ended: ok, or why the file did not arrive.
    const engine::Status& status() const { return status_; }
    // The digest of the target as this fetch wrote it, known once it succeeded; empty for a
    // target that was left as it was.
    const std::string& md5() const { return md5_; }
    // Its SHA-256, when Resume::sha256 asked for it and the file was fetched from its start;
    // otherwise empty. A fetch that succeeded records its digests in KnownDigests.
    const std::string& sha256() const { return sha256_; }
    // Bytes written to disk so far, over every request of this fetch.
    int64_t writtenBytes() const;
    // Releases the request. One still running is cancelled and fails the fetch; a resumable
    // target keeps what arrived, a plain one's temporary file is removed.
    void Dispose();

    const std::string& url() const { return url_; }

private:
    struct Sink;
    class Receiver;

    // Sends a request for the file from byte `from` on (0: the whole file).
    void Send(int64_t from);
    // The request has ended: settles the fetch, or sends the request that replaces it.
    void Settle();
    engine::Status Place();
    void End(engine::Status status);

    std::string url_;
    std::string target_;
    std::optional<Resume> resume_;
    std::string logPrefix_;
    bool keepExisting_ = false;  // plain, and the target was there
    bool restarted_ = false;     // the request from the start has been sent after a refusal
    bool running_ = true;
    bool gaveWritersAFrame_ = false;  // a frame passed after the answer ended, for the writers
    int64_t writtenBefore_ = 0;  // by the requests before the current one
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<engine::WebRequest> request_;
    engine::Status status_;
    std::string md5_;
    std::string sha256_;
};

} // namespace hub
