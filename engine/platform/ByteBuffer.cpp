#include "engine/platform/ByteBuffer.h"
#include "engine/base/FileDescriptor.h"

#include "engine/thread/ThreadPool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
namespace {

// Below this a string is as fast as a mapping of our own and wastes nothing.
constexpr size_t kMapThreshold = 4u << 20;
// From this size on the file is read in parts side by side: faulting in and filling fresh memory
// costs more than the kernel's copy, and parts of one mapping fault in independently. More than
// four parts only contend for the process's memory map.
constexpr size_t kSplitThreshold = 16u << 20;
constexpr size_t kMaxParts = 4;
constexpr size_t kPartAlignment = 2u << 20;  // a huge page

// Reads [from, to) of the file into `out` + from; false on an error or a file cut short.
bool ReadRange(int fd, uint8_t* out, size_t from, size_t to, int& error) {
    while (from < to) {
        ssize_t n = ::pread(fd, out + from, to - from, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        from += static_cast<size_t>(n);
    }
    return true;
}

Error Describe(const std::string& path, const char* what, ErrorKind kind = ErrorKind::Io) {
    return FailErrno(std::string(what) + " \"" + path + "\"", kind);
}

} // namespace

ByteBuffer::ByteBuffer(std::string bytes) : string_(std::move(bytes)) {
    data_ = reinterpret_cast<uint8_t*>(string_.data());
    size_ = string_.size();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    Release();
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    uint8_t* otherData = std::exchange(other.data_, nullptr);
    if (mapped_) {
        data_ = otherData;
    } else {
        // A moved string may keep short contents inline, so the pointer is taken afresh.
        string_ = std::move(other.string_);
        data_ = reinterpret_cast<uint8_t*>(string_.data());
    }
    other.string_.clear();
    return *this;
}

ByteBuffer::~ByteBuffer() { Release(); }

void ByteBuffer::Release() {
    if (mapped_) ::munmap(data_, mapped_);
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
    string_.clear();
    string_.shrink_to_fit();
}

Result<ByteBuffer> ByteBuffer::ReadFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Describe(path, "cannot open", errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Describe(path, "cannot read");
    if (!S_ISREG(info.st_mode)) return Fail("\"" + path + "\" is not a file", ErrorKind::Invalid);
    const size_t size = static_cast<size_t>(info.st_size);

    ByteBuffer buffer;
    if (size >= kMapThreshold) {
        void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return Describe(path, "no memory for");
        ::madvise(block, size, MADV_HUGEPAGE);  // advice only; plain pages when refused
        buffer.data_ = static_cast<uint8_t*>(block);
        buffer.mapped_ = size;
    } else {
        // Zero-filled first, but small enough for that not to matter.
        buffer.string_.resize(size);
        buffer.data_ = reinterpret_cast<uint8_t*>(buffer.string_.data());
    }
    buffer.size_ = size;

    // The parts are read on the process's pool, the calling thread among the readers.
    size_t parts = size >= kSplitThreshold ? std::min<size_t>(kMaxParts, UsableCores()) : 1;
    size_t partSize = (size / parts + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    std::vector<int> errors(parts, 0);
    std::vector<char> ok(parts, 1);
    ParallelFor(parts, [&](size_t part) {
        ok[part] = ReadRange(file.get(), buffer.data_, std::min(size, part * partSize),
                             std::min(size, (part + 1) * partSize), errors[part]);
    }, static_cast<unsigned>(parts));
    for (size_t part = 0; part < parts; ++part) {
        if (ok[part]) continue;
        // A file cut short while we read it is an error, not a smaller file.
        errno = errors[part];
        if (errors[part]) return Describe(path, "cannot read");
        return Fail("\"" + path + "\" shrank while it was read", ErrorKind::Io);
    }
    return buffer;
}

} // namespace engine
