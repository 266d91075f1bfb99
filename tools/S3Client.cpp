/*
 * Lists, inspects and uploads objects in an S3-compatible store through libcurl. The public
 * operations build a query and perhaps a Body and pass them to Send, which has SendOnce make
 * single attempts, pauses between them and sorts answers into success, retry and failure. While a
 * request runs, curl pulls the body through ReadBody and delivers the answer to KeepText and
 * KeepHeader. All requests of a client share one curl handle, so they must run one at a time. A
 * multipart upload goes from StartMultipart over PutPart to CompleteMultipart, or ends with
 * AbortMultipart.
 */
#include "tools/S3Client.h"
#include "engine/base/FileDescriptor.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tools {

using engine::ErrorKind;
using engine::Fail;

// What a request sends: the bytes of a file range, read as curl asks for them, or a short text.
struct S3Client::Body {
    // Only names the file in error messages; the reading goes through fd.
    std::string path;
    int64_t offset = 0;
    // Bytes to send, for a file range and a text alike. For a text it has to equal text.size(), as
    // ReadBody goes by this number alone.
    int64_t length = 0;
    std::string text;
    bool fromFile = false;
    engine::FileDescriptor fd;
    // Progress counted from the start of the body, not of the file. Send sets it to 0 before each
    // attempt.
    int64_t sent = 0;
    // Carries the cause of a failed read out of the callback, because curl itself only reports
    // that a callback aborted.
    int readErrno = 0;
};

namespace {

void GlobalInit() {
    // Clients may be made on several threads; call_once lets one of them do the global set-up
    // while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Hands curl the next piece, at most what its buffer holds. With length 100, 90 sent and room for
// 64, it gives 10; the next call returns 0, which tells curl the body is complete.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<S3Client::Body*>(user);
    const int64_t left = body->length - body->sent;
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
    if (want == 0) return 0;
    if (!body->fromFile) {
        std::memcpy(buffer, body->text.data() + body->sent, want);
        body->sent += static_cast<int64_t>(want);
        return want;
    }
    // pread takes its position as an argument and leaves the descriptor's own alone, so going back
    // in the body only means changing sent. A short read is fine: curl asks again for the rest.
    ssize_t got = pread(body->fd.get(), buffer, want, body->offset + body->sent);
    if (got <= 0) {
        // A file that shrank or cannot be read any more: the request is cut, never sent short.
        body->readErrno = got < 0 ? errno : EIO;
        return CURL_READFUNC_ABORT;
    }
    body->sent += got;
    return static_cast<size_t>(got);
}

// curl calls this when it has to send a body again within one request, for example after a reused
// connection turned out dead. The offset counts from the start of the range, so 0 in a later part
// is that part's first byte and not the file's.
int SeekBody(void* user, curl_off_t offset, int origin) {
    auto* body = static_cast<S3Client::Body*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > body->length) return CURL_SEEKFUNC_CANTSEEK;
    body->sent = offset;
    return CURL_SEEKFUNC_OK;
}

// Returning less than was handed in makes curl fail the transfer, so an answer above 64 MiB ends
// as an error and not as a cut text.
size_t KeepText(char* data, size_t size, size_t count, void* user) {
    auto* text = static_cast<std::string*>(user);
    // An answer's body is an XML document of a few KiB at most (a listing page holds 1,000 keys);
    // more is not what an S3 store sends and is not kept.
    if (text->size() + size * count > (64u << 20)) return 0;
    text->append(data, size * count);
    return size * count;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<S3Headers*>(user);
    // curl hands over one header line per call, without a terminating zero, so the length has to
    // be used.
    std::string line(data, size * count);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        // Header names ignore case, so they are stored in lower case: a store's "ETag" is found as
        // "etag" in PutPart. A name that comes twice keeps the later value.
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t start = line.find_first_not_of(" \t", colon + 1);
        // Drops the line end and trailing blanks. For "X-Note:" with nothing after it, start is 7,
        // on the line end, and end is 6, on the colon; end < start then gives an empty value.
        size_t end = line.find_last_not_of(" \t\r\n");
        (*headers)[name] = start == std::string::npos || end < start ? "" : line.substr(start, end - start + 1);
    } else if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a 100 Continue before the answer
    }
    return size * count;
}

// Turns "abc" in quotes into abc. The length test keeps a lone quote from counting as both the
// opening and the closing one.
std::string Unquoted(std::string etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    return etag;
}

// "Code: Message" from an S3 error body, or "" when the body is not one.
std::string ErrorOfBody(const std::string& body) {
    // The code comes first in the text, and Send relies on that when it looks for InternalError or
    // SlowDown at the start. Missing elements read as empty strings in pugixml, so they need no
    // test of their own.
    pugi::xml_document document;
    if (body.empty() || !document.load_buffer(body.data(), body.size())) return "";
    pugi::xml_node error = document.child("Error");
    if (!error) return "";
    std::string code = error.child_value("Code");
    std::string message = error.child_value("Message");
    if (code.empty()) return message;
    return message.empty() ? code : code + ": " + message;
}

// Server errors and 429 (too many requests) may pass with time; other refusals, such as 403 or
// 404, would be repeated unchanged.
bool Retryable(long status) { return status >= 500 || status == 429; }

} // namespace

// Works byte by byte: "a b/c" becomes "a%20b/c" with keepSlash and "a%20b%2Fc" without, and a
// two-byte UTF-8 letter becomes two escapes. The bytes must be unsigned, both for isalnum and for
// the shift that indexes the hex table.
std::string S3Escape(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

engine::Result<S3Location> ParseS3Url(const std::string& url) {
    const std::string scheme = "s3://";
    if (url.rfind(scheme, 0) != 0) return Fail("\"" + url + "\" is not an s3://BUCKET/PREFIX address", ErrorKind::Invalid);
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    S3Location location;
    // Without a slash the position is npos, and substr then takes the whole rest as the bucket.
    location.bucket = rest.substr(0, slash);
    if (slash != std::string::npos) location.prefix = rest.substr(slash + 1);
    // Bucket names are 3-63 lower-case letters, digits, "." and "-"; anything else would change the
    // request's host or path.
    const bool named = location.bucket.size() >= 3 && location.bucket.size() <= 63 &&
                       std::all_of(location.bucket.begin(), location.bucket.end(), [](unsigned char c) {
                           return std::islower(c) || std::isdigit(c) || c == '.' || c == '-';
                       });
    if (!named) return Fail("\"" + location.bucket + "\" is not a bucket name (3-63 of a-z, 0-9, \".\" and \"-\")", ErrorKind::Invalid);
    while (location.prefix.starts_with('/')) location.prefix.erase(0, 1);
    // Leading slashes are gone by now, so this catches empty folders inside the prefix or at its
    // end.
    if (location.prefix.find("//") != std::string::npos)
        return Fail("the prefix \"" + location.prefix + "\" has an empty folder (\"//\")", ErrorKind::Invalid);
    // Compares whole folder names, so "a.b" and "..a" pass. libcurl resolves "." and ".." in a
    // URL's path by default, and the request would go to a different key.
    for (size_t start = 0; start < location.prefix.size();) {
        size_t end = location.prefix.find('/', start);
        if (end == std::string::npos) end = location.prefix.size();
        const std::string part = location.prefix.substr(start, end - start);
        if (part == "." || part == "..") return Fail("the prefix \"" + location.prefix + "\" has a \".\" or \"..\" folder", ErrorKind::Invalid);
        start = end + 1;
    }
    // The closing slash lets a name be appended directly, and keeps a listing of "a/b/" from
    // matching "a/bc". An empty prefix stays empty and covers the whole bucket.
    if (!location.prefix.empty() && !location.prefix.ends_with('/')) location.prefix += '/';
    return location;
}

S3Client::S3Client(const S3Store& store, std::string bucket) : store_(store), bucket_(std::move(bucket)) {
    // Has to come before curl_easy_init, which relies on the global set-up. If no handle can be
    // made curl_ is null, and SendOnce reports it with the first request.
    GlobalInit();
    curl_ = curl_easy_init();
}

S3Client::~S3Client() {
    if (curl_) curl_easy_cleanup(curl_);
}

std::string S3Client::Url(const std::string& key, const std::string& query) const {
    std::string endpoint = store_.endpoint.empty() ? "https://s3." + store_.region + ".amazonaws.com" : store_.endpoint;
    while (endpoint.ends_with('/')) endpoint.pop_back();
    std::string url;
    if (store_.pathStyle) {
        url = endpoint + "/" + bucket_ + "/";
    } else {
        // The bucket goes in right behind "://", or at the very front if the endpoint names no
        // scheme.
        size_t hostStart = endpoint.find("://");
        hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
        url = endpoint.substr(0, hostStart) + bucket_ + "." + endpoint.substr(hostStart) + "/";
    }
    url += S3Escape(key, true);
    if (!query.empty()) url += "?" + query;
    return url;
}

// Makes one attempt. An answer with any HTTP status is a success at this level, and Send judges
// it; errors are only for requests that got no complete answer.
engine::Result<S3Client::Response> S3Client::SendOnce(const std::string& method, const std::string& url,
                                                      const S3Headers& headers, Body* body) {
    if (!curl_) return Fail("libcurl could not start a transfer", ErrorKind::Other);
    // Clears the options of the previous request, such as NOBODY or UPLOAD, but keeps open
    // connections for reuse. It also drops the pointers to the previous call's local response and
    // body, so it must stay ahead of everything else.
    curl_easy_reset(curl_);
    Response response;
    // curl signs the request itself: this string names the scheme, region and service, and the key
    // pair is handed over as user and password.
    const std::string sigv4 = "aws:amz:" + store_.region + ":s3";
    const std::string user = store_.credentials.accessKeyId + ":" + store_.credentials.secretAccessKey;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(curl_, CURLOPT_USERPWD, user.c_str());
    // Keeps curl from using signals for its timeouts, which would not go well with several
    // threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves nothing for a minute is cut, and retried as a failure on the way.
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, KeepText);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &response.headers);

    curl_slist* list = nullptr;
    // The payload is not hashed into the signature: a part of a large file would have to be read
    // twice. The transport (https) keeps it whole, and S3 checks the length.
    list = curl_slist_append(list, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    // Temporary credentials come with a token that must travel as a header; permanent ones have
    // none, and the header is left out.
    if (!store_.credentials.sessionToken.empty())
        list = curl_slist_append(list, ("x-amz-security-token: " + store_.credentials.sessionToken).c_str());
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());

    // NOBODY makes the request a HEAD and keeps curl from waiting for a body that Content-Length
    // announces but that never comes.
    if (method == "HEAD") {
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT" || method == "POST") {
        if (method == "PUT") {
            // UPLOAD turns the request into a PUT. The size is given beforehand, so it goes out as
            // Content-Length and not as a chunked body.
            curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body ? body->length : 0));
        } else {
            curl_easy_setopt(curl_, CURLOPT_POST, 1L);
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->length : 0));
        }
        if (body) {
            curl_easy_setopt(curl_, CURLOPT_READFUNCTION, ReadBody);
            curl_easy_setopt(curl_, CURLOPT_READDATA, body);
            curl_easy_setopt(curl_, CURLOPT_SEEKFUNCTION, SeekBody);
            curl_easy_setopt(curl_, CURLOPT_SEEKDATA, body);
        } else {
            // StartMultipart posts no body. The empty text says so; otherwise curl would turn to
            // its read callback, which reads stdin by default.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, "");
        }
    } else if (method != "GET") {
        // Covers DELETE, which carries no body here.
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);

    CURLcode code = curl_easy_perform(curl_);
    // curl does not copy the header list, so it may only be freed once the transfer is over.
    curl_slist_free_all(list);
    // The key pair is not left in the handle's memory longer than the request.
    curl_easy_setopt(curl_, CURLOPT_USERPWD, nullptr);
    // Tested before curl's own code, which would only say that a callback aborted. The Io kind
    // also makes Send give up at once, since a retry would meet the same file.
    if (body && body->readErrno != 0)
        return Fail("cannot read " + body->path + ": " + std::strerror(body->readErrno), ErrorKind::Io);
    // The Network kind is what Send takes as a reason to try again.
    if (code != CURLE_OK) return Fail(curl_easy_strerror(code), ErrorKind::Network);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Repeats a request until it succeeds, fails for good or runs out of attempts. Network errors, the
// statuses Retryable names and two error codes inside a POST answer are tried again; everything
// else returns at once.
engine::Result<S3Client::Response> S3Client::Send(const std::string& method, const std::string& key,
                                                  const std::string& query, const S3Headers& headers, Body* body) {
    const std::string url = Url(key, query);
    std::string last;
    for (int attempt = 0;; ++attempt) {
        if (body) {
            // An attempt that broke off may have sent part of the body, so each one starts again
            // from its first byte.
            body->sent = 0;
            body->readErrno = 0;
        }
        auto sent = SendOnce(method, url, headers, body);
        bool again = false;
        if (!sent) {
            if (sent.kind() != ErrorKind::Network) return sent.error();
            last = sent.message();
            again = true;
        } else if (Retryable(sent->status)) {
            std::string error = ErrorOfBody(sent->body);
            last = error.empty() ? "HTTP " + std::to_string(sent->status) : error + " (HTTP " + std::to_string(sent->status) + ")";
            again = true;
        } else if (sent->status >= 300) {
            // Redirects end up here too, since curl is not told to follow them. A missing key gets
            // its own kind, NotFound, so that a caller can tell it from a refusal. The answer to a
            // HEAD has no body, so its message is just the status.
            std::string error = ErrorOfBody(sent->body);
            return Fail(error.empty() ? "HTTP " + std::to_string(sent->status) : error + " (HTTP " + std::to_string(sent->status) + ")",
                        sent->status == 404 ? ErrorKind::NotFound : ErrorKind::Protocol);
        } else {
            // CompleteMultipartUpload may answer 200 and then say in its body that it failed.
            std::string error = method == "POST" ? ErrorOfBody(sent->body) : "";
            if (error.empty()) return sent;
            last = error;
            // Comparing the position with 0 makes this a test for how the text begins. Other codes
            // in such an answer are final.
            again = error.rfind("InternalError", 0) == 0 || error.rfind("SlowDown", 0) == 0;
            if (!again) return Fail(error, ErrorKind::Protocol);
        }
        // store_.retries counts the repeats, not the attempts: 3 allows four requests in all, and
        // 0 allows one.
        if (!again || attempt >= store_.retries)
            return Fail(last + (attempt > 0 ? " (after " + std::to_string(attempt + 1) + " attempts)" : ""),
                        ErrorKind::Network);
        // The pause doubles each time: with backoffMs at 500 it is 500, 1000, then 2000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(store_.backoffMs) << attempt));
    }
}

// Collects all pages into one map sorted by key; a failure on a later page drops what was gathered
// and returns the error.
engine::Result<std::map<std::string, S3Object>> S3Client::List(const std::string& prefix) {
    // ListObjects pages by the last key seen ("marker"). Its successor, ListObjectsV2, pages by a
    // token the store makes, which some S3-compatible stores fail to make past the first 1,000
    // keys (s3rver 3 on current Node answers InternalError); both give each key's ETag and Size.
    std::map<std::string, S3Object> objects;
    std::string marker;
    for (;;) {
        // The query's parameters in the order of their names, as the signature's canonical form has them.
        std::string query;
        // The first page has no marker. A later one asks for, say, marker=a%2Fb&prefix=a%2F, with
        // slashes escaped because this is the query and not the path.
        if (!marker.empty()) query += "marker=" + S3Escape(marker, false) + "&";
        query += "prefix=" + S3Escape(prefix, false);
        auto answer = Send("GET", "", query, {}, nullptr);
        if (!answer) return answer.error();
        pugi::xml_document document;
        if (!document.load_buffer(answer->body.data(), answer->body.size()))
            return Fail("the listing of " + prefix + " is not XML", ErrorKind::Protocol);
        pugi::xml_node result = document.child("ListBucketResult");
        if (!result) return Fail("the listing of " + prefix + " is not a ListBucketResult", ErrorKind::Protocol);
        std::string last;
        for (pugi::xml_node item : result.children("Contents")) {
            S3Object object;
            // A missing or unreadable Size counts as 0.
            object.size = std::strtoll(item.child_value("Size"), nullptr, 10);
            object.etag = Unquoted(item.child_value("ETag"));
            last = item.child_value("Key");
            objects[last] = object;
        }
        // An answer without IsTruncated is taken as the last page.
        if (std::string(result.child_value("IsTruncated")) != "true") return objects;
        // S3 sends NextMarker only for listings with a delimiter, which this one does not use; the
        // last key of the page then serves as the marker.
        std::string next = result.child_value("NextMarker");
        if (next.empty()) next = last;
        // A truncated page that does not move on would be asked for again and again.
        if (next.empty() || next <= marker) return Fail("the listing of " + prefix + " does not move past " + marker, ErrorKind::Protocol);
        marker = next;
    }
}

// The answer has headers only, and their names are in lower case as KeepHeader stores them.
engine::Result<S3Headers> S3Client::Head(const std::string& key) {
    auto answer = Send("HEAD", key, "", {}, nullptr);
    if (!answer) return answer.error();
    return answer->headers;
}

// Sends the first `length` bytes of the file. One descriptor serves all attempts, so a file
// replaced under the same name in between does not mix into a retry. A file shorter than `length`
// fails with an Io error.
engine::Status S3Client::Put(const std::string& key, const std::string& path, int64_t length, const S3Headers& headers) {
    Body body;
    body.path = path;
    body.length = length;
    body.fromFile = true;
    body.fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!body.fd) return engine::FailErrno("cannot open " + path, ErrorKind::Io);
    auto answer = Send("PUT", key, "", headers, &body);
    body.fd.Reset();
    if (!answer) return answer.error();
    return {};
}

engine::Result<std::string> S3Client::StartMultipart(const std::string& key, const S3Headers& headers) {
    // The "=" belongs there: the signature's canonical query wants name=value even for a parameter
    // without a value.
    auto answer = Send("POST", key, "uploads=", headers, nullptr);
    if (!answer) return answer.error();
    pugi::xml_document document;
    // The result of the parse needs no test: a broken document has no UploadId element, and the
    // empty id is caught below.
    document.load_buffer(answer->body.data(), answer->body.size());
    std::string id = document.child("InitiateMultipartUploadResult").child_value("UploadId");
    if (id.empty()) return Fail("the store gave no UploadId for " + key, ErrorKind::Protocol);
    return id;
}

// Sends one range of the file as part `number`, counted from 1. With parts of 8 MiB, part 3 starts
// at offset 16 MiB. The returned ETag has to be kept for CompleteMultipart.
engine::Result<std::string> S3Client::PutPart(const std::string& key, const std::string& uploadId, int number,
                                              const std::string& path, int64_t offset, int64_t length) {
    Body body;
    body.path = path;
    body.offset = offset;
    body.length = length;
    body.fromFile = true;
    body.fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!body.fd) return engine::FailErrno("cannot open " + path, ErrorKind::Io);
    // partNumber stands before uploadId because the signature takes the parameters in the order of
    // their names.
    auto answer = Send("PUT", key, "partNumber=" + std::to_string(number) + "&uploadId=" + S3Escape(uploadId, false), {}, &body);
    body.fd.Reset();
    if (!answer) return answer.error();
    auto etag = answer->headers.find("etag");
    if (etag == answer->headers.end()) return Fail("the store gave no ETag for part " + std::to_string(number) + " of " + key, ErrorKind::Protocol);
    // Returned with its quotes, just as the store sent it, and CompleteMultipart gives it back in
    // the same form.
    return etag->second;
}

// The position in the list is the part's number: partEtags[0] belongs to part 1, so the list must
// be in part order without gaps.
engine::Status S3Client::CompleteMultipart(const std::string& key, const std::string& uploadId,
                                           const std::vector<std::string>& partEtags) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("CompleteMultipartUpload");
    for (size_t i = 0; i < partEtags.size(); ++i) {
        pugi::xml_node part = root.append_child("Part");
        part.append_child("PartNumber").text().set(static_cast<unsigned long long>(i + 1));
        part.append_child("ETag").text().set(partEtags[i].c_str());
    }
    // pugixml writes the document in pieces; they are gathered into one string because the length
    // must be known before the request starts.
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    } writer;
    document.save(writer, "", pugi::format_raw);
    Body body;
    body.text = writer.text;
    body.length = static_cast<int64_t>(body.text.size());
    // A failure that the store reports inside a 200 answer has been turned into an error by Send,
    // so a value here means the object was put together.
    auto answer = Send("POST", key, "uploadId=" + S3Escape(uploadId, false), {{"Content-Type", "application/xml"}}, &body);
    if (!answer) return answer.error();
    return {};
}

// Parts of an unfinished upload stay in the store until it is completed or aborted, so an upload
// given up halfway should end here. If the store answers 404 for the id, the error kind is
// NotFound.
engine::Status S3Client::AbortMultipart(const std::string& key, const std::string& uploadId) {
    auto answer = Send("DELETE", key, "uploadId=" + S3Escape(uploadId, false), {}, nullptr);
    if (!answer) return answer.error();
    return {};
}

} // namespace tools
