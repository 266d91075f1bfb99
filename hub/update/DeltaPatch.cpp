/*
 * Makes and applies zstd patches that rebuild a new file from an older one. Make compresses the
 * new bytes with the old ones as prefix and gives up when the result outgrows its budget; Apply
 * decodes such a frame with the same prefix into a memory-mapped output and answers its MD5. Both
 * file-based calls read through FileBytes, which must outlive the zstd calls that use its views.
 * Apply checks the patch's frame before it opens the old file or creates the output, so a patch
 * refused there leaves an existing output untouched.
 */
#include "hub/update/DeltaPatch.h"
#include "engine/base/FileDescriptor.h"

#include "hub/base/FileDigests.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;

// The code is passed in rather than read from errno, because posix_fallocate returns its error
// instead of setting errno.
engine::Error SystemError(const std::string& what, const std::string& path, int code) {
    return Fail("cannot " + what + " " + path + ": " + std::strerror(code), ErrorKind::Io);
}

// A file's bytes for the length of a call: read whole when short, mapped read-only when long.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        if (mapped_) ::munmap(mapped_, size_);
    }

    // For one call per object: a second map would overwrite the pointer to the first, which would
    // then stay mapped. An empty file takes the read path, as mmap refuses a length of 0, and its
    // view is empty.
    engine::Status Open(const std::string& path) {
        const engine::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return SystemError("open", path, errno);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return SystemError("read the size of", path, errno);
        size_ = static_cast<size_t>(info.st_size);
        // A map outlives the descriptor it was made from.
        return size_ >= static_cast<size_t>(DeltaPatch::kMapAtLeast) ? Map(fd.get(), path) : Read(fd.get(), path);
    }

    std::string_view view() const {
        return mapped_ ? std::string_view(static_cast<const char*>(mapped_), size_) : std::string_view(read_);
    }

private:
    engine::Status Map(int fd, const std::string& path) {
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) return SystemError("map", path, errno);
        ::madvise(at, size_, MADV_SEQUENTIAL);
        // Stored after the check, so the destructor cannot hand MAP_FAILED, which is not null, to
        // munmap.
        mapped_ = at;
        return {};
    }
    engine::Status Read(int fd, const std::string& path) {
        read_.resize(size_);
        // A read may return fewer bytes than asked, so each pass goes on at `done` until the size
        // from fstat is reached; bytes appended since then are left out.
        for (size_t done = 0; done < size_;) {
            const ssize_t got = ::read(fd, read_.data() + done, size_ - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return SystemError("read", path, errno);
            // Without this, an early end of file would leave `done` unchanged and the loop would
            // not end.
            if (got == 0) return Fail(path + " became shorter while it was read", ErrorKind::Io);
            done += static_cast<size_t>(got);
        }
        return {};
    }

    void* mapped_ = nullptr;
    size_t size_ = 0;
    std::string read_;
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// The window that lets the last byte of the new file refer back to the first of the old one.
int WindowLogFor(size_t oldSize, size_t newSize) {
    // The added 1 keeps log2 away from zero when both sizes are 0. Sizes of 1000 and 500 give
    // 1501, whose log2 is about 10.55, so the window log becomes 11, a window of 2048 bytes.
    const double reach = static_cast<double>(oldSize) + static_cast<double>(newSize) + 1.0;
    const int log = static_cast<int>(std::ceil(std::log2(reach)));
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    // Files too long for the upper bound still get a valid patch, but its matches cannot reach
    // back over both files.
    return std::clamp(log, bounds.lowerBound, bounds.upperBound);
}

} // namespace

engine::Result<std::optional<std::string>> DeltaPatch::Make(std::string_view oldBytes, std::string_view newBytes,
                                                            const Settings& settings) {
    // Rounded down: with a maxRatio of 0.5, 1001 new bytes allow a patch of 500, and a 1-byte file
    // allows 0, which means no patch rather than an error.
    const size_t capacity = static_cast<size_t>(std::floor(settings.maxRatio * static_cast<double>(newBytes.size())));
    if (newBytes.empty() || capacity == 0) return std::optional<std::string>();
    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx) return Fail("zstd cannot make a compression context", ErrorKind::Other);
    const int windowLog = WindowLogFor(oldBytes.size(), newBytes.size());
    // The content size flag puts the new file's size into the frame header; Apply refuses a frame
    // that lacks it.
    for (auto [parameter, value] : {std::pair{ZSTD_c_compressionLevel, settings.level},
                                    std::pair{ZSTD_c_enableLongDistanceMatching, 1},
                                    std::pair{ZSTD_c_windowLog, windowLog},
                                    // The hub checks the result against the listed md5 anyway.
                                    std::pair{ZSTD_c_checksumFlag, 0}, std::pair{ZSTD_c_contentSizeFlag, 1}}) {
        if (size_t set = ZSTD_CCtx_setParameter(ctx.get(), parameter, value); ZSTD_isError(set))
            return Fail(std::string("zstd refuses a setting: ") + ZSTD_getErrorName(set), ErrorKind::Other);
    }
    // zstd refers to the prefix without copying it and uses it for the next frame alone, so
    // oldBytes must stay valid until the compression below returns.
    if (size_t ref = ZSTD_CCtx_refPrefix(ctx.get(), oldBytes.data(), oldBytes.size()); ZSTD_isError(ref))
        return Fail(std::string("zstd refuses the earlier file: ") + ZSTD_getErrorName(ref), ErrorKind::Other);
    // The output is bounded by what the patch may cost: one that does not fit does not pay.
    std::string patch(capacity, '\0');
    const size_t made = ZSTD_compress2(ctx.get(), patch.data(), patch.size(), newBytes.data(), newBytes.size());
    if (ZSTD_isError(made)) {
        // Running out of room is the ordinary sign of a patch over budget; other zstd errors are
        // real failures.
        if (ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall) return std::optional<std::string>();
        return Fail(std::string("zstd cannot make the patch: ") + ZSTD_getErrorName(made), ErrorKind::Other);
    }
    patch.resize(made);
    return std::optional<std::string>(std::move(patch));
}

engine::Result<std::optional<std::string>> DeltaPatch::Make(const std::string& oldFile, const std::string& newFile,
                                                            const Settings& settings) {
    FileBytes oldBytes, newBytes;
    if (auto opened = oldBytes.Open(oldFile); !opened) return opened.error();
    if (auto opened = newBytes.Open(newFile); !opened) return opened.error();
    return Make(oldBytes.view(), newBytes.view(), settings);
}

engine::Result<std::string> DeltaPatch::Apply(const std::string& oldFile, const std::string& patchFile,
                                              const std::string& outFile, int64_t targetSize) {
    if (targetSize < 0) return Fail("a patch needs the size it is to reach", ErrorKind::Invalid);
    FileBytes oldBytes, patch;
    if (auto opened = patch.Open(patchFile); !opened) return opened.error();
    const std::string_view frame = patch.view();
    // One frame, declaring exactly the size the list names: anything else is refused before a
    // byte is decoded. A second frame would be decoded without the prefix.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN)
        return Fail(patchFile + " is not a patch that states its size", ErrorKind::Invalid);
    if (declared != static_cast<unsigned long long>(targetSize))
        return Fail(patchFile + " makes " + std::to_string(declared) + " bytes, not " + std::to_string(targetSize),
                    ErrorKind::Invalid);
    // The frame has to fill the file: a 480-byte frame in a 500-byte file gives 480 and is
    // refused, while a frame cut short gives an error code.
    const size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(frameSize) || frameSize != frame.size())
        return Fail(patchFile + " is not one whole patch", ErrorKind::Invalid);
    if (auto opened = oldBytes.Open(oldFile); !opened) return opened.error();

    // A shared writable map needs a descriptor open for reading as well as writing. A call that
    // fails after this leaves outFile behind, possibly partly written.
    const engine::FileDescriptor out(::open(outFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return SystemError("create", outFile, errno);
    const int fd = out.get();
    Md5Stream md5;
    // posix_fallocate and mmap both refuse a length of 0, so an empty target ends here, with an
    // empty file and the MD5 of no bytes.
    if (targetSize == 0) return md5.Digest();
    // Taken on disk before the map is written: a write through a map that finds no space would
    // end the process.
    if (int taken = ::posix_fallocate(fd, 0, targetSize); taken != 0) return SystemError("make room for", outFile, taken);
    void* at = ::mmap(nullptr, static_cast<size_t>(targetSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return SystemError("map", outFile, errno);
    // Declared before the decompression context, hence destroyed after it; the final digest is
    // also taken before the map goes.
    struct Unmap {
        void* at;
        size_t size;
        ~Unmap() { ::munmap(at, size); }
    } unmap{at, static_cast<size_t>(targetSize)};

    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return Fail("zstd cannot make a decompression context", ErrorKind::Other);
    // Any window: decoding writes into the mapped file alone, so the window costs no memory.
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
    // These must be the bytes the patch was made from. Another file may decode without an error,
    // since Make writes no checksum into the frame; the returned MD5 is what reveals it.
    if (size_t ref = ZSTD_DCtx_refPrefix(ctx.get(), oldBytes.view().data(), oldBytes.view().size()); ZSTD_isError(ref))
        return Fail(std::string("zstd refuses the earlier file: ") + ZSTD_getErrorName(ref), ErrorKind::Other);
    // Decoded straight into the mapped file, whose length bounds the output: no window buffer
    // on the heap, whatever the file's size.
    const size_t made = ZSTD_decompressDCtx(ctx.get(), at, static_cast<size_t>(targetSize), frame.data(), frame.size());
    if (ZSTD_isError(made))
        return Fail(patchFile + " does not apply: " + ZSTD_getErrorName(made), ErrorKind::Invalid);
    if (made != static_cast<size_t>(targetSize))
        return Fail(patchFile + " made " + std::to_string(made) + " bytes, not " + std::to_string(targetSize),
                    ErrorKind::Invalid);
    md5.Update(at, made);
    return md5.Digest();
}

} // namespace hub
