/*
 * Builds the version report as one string, each entry ending in a newline, so that the caller can
 * print it unchanged.
 */
#include "tools/Command.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <zip.h>

#ifndef HUBKIT_VERSION
#error "HUBKIT_VERSION is defined by the build, from the project version"
#endif

namespace tools {

std::string VersionText(bool verbose) {
    std::string text = std::string("hubkit ") + HUBKIT_VERSION + "\n";
    if (!verbose) return text;
    // The libraries as loaded now, which may be newer than those built against.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    // ssl_version is null when libcurl has no TLS support; the parentheses are then left out too.
    text += std::string("libcurl ") + curl->version + (curl->ssl_version ? std::string(" (") + curl->ssl_version + ")" : "") + "\n";
    text += std::string("libzip ") + zip_libzip_version() + "\n";
    text += std::string("SQLite ") + sqlite3_libversion() + "\n";
    // OpenSSL's string starts with its own name, so no label is added.
    text += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
    return text;
}

} // namespace tools
