#include "engine/web/CurlHandle.h"

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <utility>

namespace engine::curl {

void EasyCleanup::operator()(void* easy) const noexcept { curl_easy_cleanup(static_cast<CURL*>(easy)); }

void MultiCleanup::operator()(void* multi) const noexcept { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

void HeaderListFree::operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }

namespace {

std::mutex caBundleLock;
std::string& CaBundleSetting() {
    static std::string bundle;
    return bundle;
}

} // namespace

void SetCaBundle(std::string pemFile) {
    std::lock_guard lock(caBundleLock);
    CaBundleSetting() = std::move(pemFile);
}

std::string CaBundle() {
    std::lock_guard lock(caBundleLock);
    return CaBundleSetting();
}

void ApplyTransferRules(void* handle, Protocols protocols) {
    CURL* easy = static_cast<CURL*>(handle);
    // libcurl checks the scheme of the URL and of every redirect against these lists, so a handle
    // for the web never reads a file, and no server can send a transfer to another protocol.
    // The lists by name came with libcurl 7.85, which deprecates the bit masks older ones take.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols == Protocols::Web ? "http,https" : "file");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS,
                     protocols == Protocols::Web ? long(CURLPROTO_HTTP | CURLPROTO_HTTPS) : long(CURLPROTO_FILE));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // libcurl's defaults, stated so that no later change turns them off.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replacing the bundle file keeps libcurl's default folder of certificates (/etc/ssl/certs on
    // Debian), so the system's authorities stay trusted beside the operator's. libcurl copies the
    // text.
    if (std::string bundle = CaBundle(); !bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
}

} // namespace engine::curl
