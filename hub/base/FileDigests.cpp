#include "hub/base/FileDigests.h"
#include "engine/base/FileDescriptor.h"

#include "engine/thread/ThreadPool.h"
#include "hub/base/FileDigests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <utility>

namespace hub {
namespace {

constexpr size_t kReadSize = 1u << 20;

std::string Hex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned i = 0; i < length; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

EVP_MD_CTX* NewMd5() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

EVP_MD_CTX* CopyOf(const EVP_MD_CTX* from) {
    if (!from) return nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_MD_CTX_copy_ex(ctx, from) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

// One stream and read buffer per thread, reused for every file it hashes.
class Hasher {
public:
    Hasher() : buffer_(new unsigned char[kReadSize]) {}

    // `name` is opened relative to the folder `at` (AT_FDCWD: the working folder); messages name
    // the file by `path`.
    FileDigest File(int at, const char* name, const std::string& path) {
        HUBKIT_TRY(Read(at, name, path));
        return stream_.Digest();
    }

    engine::Result<Md5Stream> Stream(int at, const char* name, const std::string& path) {
        HUBKIT_TRY(Read(at, name, path));
        return stream_;
    }

    std::string Text(const std::string& text) {
        stream_.Reset();
        stream_.Update(text.data(), text.size());
        return stream_.Digest();
    }

private:
    static engine::Error Failed(std::string error) { return engine::Fail(std::move(error), engine::ErrorKind::Io); }

    engine::Status Read(int at, const char* name, const std::string& path) {
        stream_.Reset();
        engine::FileDescriptor fd(::openat(at, name, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            // A file that is not there is told apart, so that a caller learns from the one
            // attempt whether the file exists.
            const int code = errno;
            return engine::Fail("cannot open \"" + path + "\": " + engine::ErrnoText(code),
                                code == ENOENT || code == ENOTDIR ? engine::ErrorKind::NotFound : engine::ErrorKind::Io);
        }
        if (!stream_.usable()) {
            return Failed("the MD5 digest is not available");
        }
        bool advised = false;
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer_.get(), kReadSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Failed("cannot read \"" + path + "\": " + engine::ErrnoText());
            }
            if (n == 0) break;
            // Only a file longer than one read gains from a larger read-ahead; for the many
            // small files of an update check the hint would cost a call each.
            if (!advised && static_cast<size_t>(n) == kReadSize) {
                ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
                advised = true;
            }
            stream_.Update(buffer_.get(), static_cast<size_t>(n));
        }
        return {};
    }

    Md5Stream stream_;
    std::unique_ptr<unsigned char[]> buffer_;
};

Hasher& ThreadHasher() {
    thread_local Hasher hasher;
    return hasher;
}

// Runs `hash(hasher, path)` for every path on the process's pool, on up to `threads` threads at
// once (0 = one per core). Files are handed out one at a time from a shared index, so a few large
// files do not leave the other threads idle; each thread hashes with its own reused buffers.
template <class R, class Hash>
std::vector<R> HashAll(const std::vector<std::string>& paths, unsigned threads, Hash hash) {
    std::vector<R> results(paths.size(), engine::Fail("not hashed"));
    engine::ParallelFor(paths.size(), [&](size_t i) { results[i] = hash(ThreadHasher(), paths[i]); }, threads);
    return results;
}

} // namespace

Md5Stream::Md5Stream() : ctx_(NewMd5()) {}

Md5Stream::Md5Stream(const Md5Stream& other) : ctx_(CopyOf(other.ctx_)), length_(other.length_) {}

Md5Stream& Md5Stream::operator=(const Md5Stream& other) {
    if (this != &other) *this = Md5Stream(other);
    return *this;
}

Md5Stream::Md5Stream(Md5Stream&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), length_(std::exchange(other.length_, 0)) {}

Md5Stream& Md5Stream::operator=(Md5Stream&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(length_, other.length_);
    return *this;
}

Md5Stream::~Md5Stream() { EVP_MD_CTX_free(ctx_); }

void Md5Stream::Update(const void* data, size_t length) {
    if (!ctx_ || length == 0) return;
    EVP_DigestUpdate(ctx_, data, length);
    length_ += static_cast<int64_t>(length);
}

std::string Md5Stream::Digest() const {
    // The final step ends a context, so it is taken on a copy.
    EVP_MD_CTX* copy = CopyOf(ctx_);
    if (!copy) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    bool ended = EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    return ended ? Hex(digest, length) : std::string();
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) { Reset(); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::Reset() { usable_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }

void Sha256Stream::Update(const void* data, size_t length) {
    if (usable_) usable_ = EVP_DigestUpdate(ctx_, data, length) == 1;
}

std::string Sha256Stream::Digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!usable_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return {};
    usable_ = false;
    return Hex(digest, length);
}

void Md5Stream::Reset() {
    length_ = 0;
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1) return;
    EVP_MD_CTX_free(ctx_);
    ctx_ = NewMd5();
}

FileDigest Md5OfFile(const std::string& path) { return ThreadHasher().File(AT_FDCWD, path.c_str(), path); }

FileDigest Md5OfFileAt(int folder, const char* name, const std::string& path) {
    return ThreadHasher().File(folder, name, path);
}

engine::Result<Md5Stream> Md5StreamOfFileAt(int folder, const char* name, const std::string& path) {
    return ThreadHasher().Stream(folder, name, path);
}

std::string Md5OfText(const std::string& text) { return ThreadHasher().Text(text); }

std::vector<FileDigest> Md5OfFiles(const std::vector<std::string>& paths, unsigned threads) {
    return HashAll<FileDigest>(paths, threads, [](Hasher& hasher, const std::string& path) {
        return hasher.File(AT_FDCWD, path.c_str(), path);
    });
}

std::vector<engine::Result<Md5Stream>> Md5StreamsOfFiles(const std::vector<std::string>& paths, unsigned threads) {
    return HashAll<engine::Result<Md5Stream>>(
        paths, threads, [](Hasher& hasher, const std::string& path) { return hasher.Stream(AT_FDCWD, path.c_str(), path); });
}

} // namespace hub
