#pragma once

#include <memory>
#include <string>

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

// What a handle may speak: the web (http and https), or the app's own files (file) alone.
enum class Protocols { Web, LocalFile };

// The rules every libcurl handle of the process is made with, whichever part of it makes one (the
// web requests, a sender on a thread of its own): only the given protocols, redirects to http and
// https alone, the peer's certificate and host name always verified, and the CA bundle below
// trusted beside the system's store. Call it before the handle's own options.
void ApplyTransferRules(void* easy, Protocols protocols);

// Certificate authorities that https peers may be signed by besides those of the system's store:
// a PEM file, or empty for the system's store alone. Used by every handle set up after the call;
// any thread.
void SetCaBundle(std::string pemFile);
std::string CaBundle();

} // namespace engine::curl
