#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace hub {

// MD5 digests of files as 32 lower-case hexadecimal digits, the form the file lists and package
// descriptions carry; an error says why a file could not be read.
using FileDigest = engine::Result<std::string>;

// An MD5 digest taken piece by piece: a download hashes its bytes as they arrive, so the file
// is never read again to be checked, and a copy that is continued later starts from the state its
// existing bytes left. Copies are independent; a moved-from stream may only be assigned to or
// destroyed.
class Md5Stream {
public:
    Md5Stream();
    Md5Stream(const Md5Stream& other);
    Md5Stream& operator=(const Md5Stream& other);
    Md5Stream(Md5Stream&& other) noexcept;
    Md5Stream& operator=(Md5Stream&& other) noexcept;
    ~Md5Stream();

    void Update(const void* data, size_t length);
    // The digest of the bytes taken so far; the stream can go on taking more.
    std::string Digest() const;
    // How many bytes were taken.
    int64_t length() const { return length_; }
    // Back to the digest of nothing.
    void Reset();
    // False when the library could not provide MD5 (every digest is then empty).
    bool usable() const { return ctx_ != nullptr; }

private:
    evp_md_ctx_st* ctx_;
    int64_t length_ = 0;
};

// The SHA-256 of a stream of bytes, taken piece by piece beside its MD5 as a download's bytes go
// to disk, for a check against a signed digest that need not read the file again.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Reset();
    void Update(const void* data, size_t length);
    // Lower-case hexadecimal, or empty when the library failed (the file is then read to check).
    // Ends the stream: Reset before taking more.
    std::string Digest();

private:
    evp_md_ctx_st* ctx_;
    bool usable_ = false;
};

// One file, on the calling thread. A file that is not there (no such file or folder on its path)
// is an error of kind NotFound; any other failure is Io.
FileDigest Md5OfFile(const std::string& path);
// The same for the file `name` in the open folder `folder` (a descriptor, as openat takes it),
// which spares looking up the folder's path again for each of its files; errors name the file by
// `path`. Md5StreamOfFileAt keeps the file's stream after its last byte.
FileDigest Md5OfFileAt(int folder, const char* name, const std::string& path);
engine::Result<Md5Stream> Md5StreamOfFileAt(int folder, const char* name, const std::string& path);

// Many files at once: the work is spread over up to `threads` worker threads (0 = one per core),
// and the call returns when every file is done. Results are in the order of `paths`. The workers
// only read files; callers log the errors afterwards on their own thread.
std::vector<FileDigest> Md5OfFiles(const std::vector<std::string>& paths, unsigned threads = 0);
// The same, keeping each file's stream after its last byte, for files that may be continued.
std::vector<engine::Result<Md5Stream>> Md5StreamsOfFiles(const std::vector<std::string>& paths, unsigned threads = 0);

// MD5 of a text's bytes.
std::string Md5OfText(const std::string& text);

} // namespace hub
