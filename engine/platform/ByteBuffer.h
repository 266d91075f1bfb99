#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// An owned, move-only block of bytes: a whole file read into memory, or bytes handed over in a
// string. Filling fresh memory costs more than the kernel's copy from the page cache (each page
// is faulted in and zeroed first), so large blocks are a mapping of their own asked for huge
// pages, and large files are read in a few parts side by side by short-lived threads that are
// joined before ReadFile returns. The bytes are plain memory either way: they do not depend on
// the file once read, so replacing or truncating it later changes nothing. Any thread; one
// buffer is not shared between threads.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Takes the string's bytes without copying them.
    explicit ByteBuffer(std::string bytes);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    // Reads the whole file; an error when it cannot be opened or read completely.
    static Result<ByteBuffer> ReadFile(const std::string& path);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;     // length of our own mapping; 0 when the bytes live in `string_`
    std::string string_;
};

} // namespace engine
