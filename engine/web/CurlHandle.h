#pragma once

#include <memory>

struct curl_slist;

namespace engine::curl {

// libcurl's handles, each released by its own cleanup call when its owner lets go. The easy and
// multi handles are held as void*, which is what libcurl's headers make of them, so the headers
// of the web layer need no libcurl header.
struct EasyCleanup {
    void operator()(void* easy) const noexcept;
};
struct MultiCleanup {
    void operator()(void* multi) const noexcept;
};
struct HeaderListFree {
    void operator()(curl_slist* list) const noexcept;
};

using EasyHandle = std::unique_ptr<void, EasyCleanup>;
using MultiHandle = std::unique_ptr<void, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

} // namespace engine::curl
