/*
 * Computes MD5 digests of files and texts with OpenSSL and writes them as lower-case hex. Single
 * calls share a Hasher kept per thread, while a batch gives each worker a Hasher of its own, so no
 * context or buffer is used by two threads at once. Workers draw file indexes from one atomic
 * counter and write each result into the slot of the same index, which keeps the order of the
 * paths without a lock.
 */
#include "hub/update/FileDigests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace hub {
namespace {

constexpr size_t kReadSize = 1u << 20;

std::string Hex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes 'a' and then '7'.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

// One hashing context and read buffer per thread, reused for every file it hashes.
class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new()), buffer_(new unsigned char[kReadSize]) {}
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    // A copy would free the same context a second time.
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    FileDigest File(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Failed("cannot open \"" + path + "\": " + std::strerror(errno));
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Starting afresh also drops what an earlier file left in the context when its read failed
        // midway.
        if (EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
            ::close(fd);
            return Failed("the MD5 digest is not available");
        }
        for (;;) {
            ssize_t n = ::read(fd, buffer_.get(), kReadSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved first, because close may change errno before the message is built.
                int code = errno;
                ::close(fd);
                return Failed("cannot read \"" + path + "\": " + std::strerror(code));
            }
            if (n == 0) break;
            EVP_DigestUpdate(ctx_, buffer_.get(), static_cast<size_t>(n));
        }
        ::close(fd);
        return Finish();
    }

    std::string Text(const std::string& text) {
        EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx_, text.data(), text.size());
        return Finish();
    }

private:
    static FileDigest Failed(std::string error) { return engine::Fail(std::move(error), engine::ErrorKind::Io); }

    std::string Finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        return Hex(digest, length);
    }

    EVP_MD_CTX* ctx_;
    std::unique_ptr<unsigned char[]> buffer_;
};

Hasher& ThreadHasher() {
    // Made at a thread's first use and freed when that thread ends.
    thread_local Hasher hasher;
    return hasher;
}

} // namespace

FileDigest Md5OfFile(const std::string& path) { return ThreadHasher().File(path); }

std::string Md5OfText(const std::string& text) { return ThreadHasher().Text(text); }

std::vector<FileDigest> Md5OfFiles(const std::vector<std::string>& paths, unsigned threads) {
    // Sized up front, so workers assign to existing slots and the vector does not move under them;
    // the placeholder error is overwritten once a file is hashed.
    std::vector<FileDigest> results(paths.size(), engine::Fail("not hashed"));
    if (paths.empty()) return results;
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // No more workers than files: 8 threads for 3 paths become 3.
    threads = static_cast<unsigned>(std::min<size_t>(threads, paths.size()));

    // Files are handed out one at a time from a shared index, so a few large files do not leave
    // the other workers idle.
    std::atomic<size_t> next{0};
    auto work = [&] {
        Hasher hasher;
        for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) results[i] = hasher.File(paths[i]);
    };
    if (threads == 1) {
        work();
        return results;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // Starts at 1 because the calling thread works too: 4 threads mean 3 started here.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // The workers use this call's locals by reference, so they must end before it returns.
    for (auto& worker : workers) worker.join();
    return results;
}

} // namespace hub
