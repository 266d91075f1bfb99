/*
 * Gives each libcurl handle back through libcurl's matching free call; the casts restore the types
 * that the header keeps as void*.
 */
#include "engine/web/CurlHandle.h"

#include <curl/curl.h>

namespace engine::curl {

void EasyCleanup::operator()(void* easy) const noexcept { curl_easy_cleanup(static_cast<CURL*>(easy)); }

void MultiCleanup::operator()(void* multi) const noexcept { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

void HeaderListFree::operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }

} // namespace engine::curl
