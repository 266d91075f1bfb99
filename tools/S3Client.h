#pragma once

#include "engine/base/Result.h"
#include "tools/S3Credentials.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef void CURL;

namespace tools {

// "s3://BUCKET/PREFIX": the bucket and the key prefix under it ("" or ending in "/").
struct S3Location {
    std::string bucket;
    std::string prefix;
};
engine::Result<S3Location> ParseS3Url(const std::string& url);

// The store requests go to: an S3 endpoint (scheme://host[:port], "" for the provider's own
// regional one, which takes virtual-host addressing), its region and how buckets are addressed:
// path style (ENDPOINT/BUCKET/KEY) or virtual host (BUCKET.HOST/KEY).
struct S3Store {
    std::string endpoint;
    std::string region = "us-east-1";
    bool pathStyle = true;
    S3Credentials credentials;
    int retries = 4;         // more attempts of a request that failed on the way or with a 5xx
    int backoffMs = 250;     // the first pause before such an attempt; it doubles each time
};

// What a listing says of an object: its size and ETag (without the quotes; the MD5 of its bytes for
// an object stored in one part, "HASH-PARTS" for one of a multipart upload).
struct S3Object {
    int64_t size = 0;
    std::string etag;
};

using S3Headers = std::map<std::string, std::string>;  // header names in lower case

// One connection's requests to one bucket of an S3 API store, each signed with AWS Signature V4 by
// libcurl. Not shared between threads: each worker makes its own, which keeps its connection
// open between requests. A refused request's error reads "CODE: MESSAGE" as the store's XML error
// body says (else "HTTP STATUS"); no error or log line holds a secret.
class S3Client {
public:
    S3Client(const S3Store& store, std::string bucket);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Every object whose key begins with `prefix` (ListObjects, page by page).
    engine::Result<std::map<std::string, S3Object>> List(const std::string& prefix);
    // The object's headers (HEAD); NotFound when there is none.
    engine::Result<S3Headers> Head(const std::string& key);
    // The bytes [offset, offset+length) of `path` as the object `key` (PUT), read from the file as
    // they are sent, so no more than a buffer of it is ever in memory.
    engine::Status Put(const std::string& key, const std::string& path, int64_t length, const S3Headers& headers);
    // A multipart upload: started with the object's headers, parts numbered from 1 (each part but
    // the last at least 5 MiB), completed with the parts' ETags in order, or aborted.
    engine::Result<std::string> StartMultipart(const std::string& key, const S3Headers& headers);
    engine::Result<std::string> PutPart(const std::string& key, const std::string& uploadId, int number,
                                        const std::string& path, int64_t offset, int64_t length);
    engine::Status CompleteMultipart(const std::string& key, const std::string& uploadId,
                                     const std::vector<std::string>& partEtags);
    engine::Status AbortMultipart(const std::string& key, const std::string& uploadId);

    // The request URL of an object (its key escaped as the signature expects), with `query`.
    std::string Url(const std::string& key, const std::string& query = "") const;

    // A request's body (the transfer's callbacks read it).
    struct Body;

private:
    struct Response {
        long status = 0;
        std::string body;
        S3Headers headers;
    };
    engine::Result<Response> Send(const std::string& method, const std::string& key, const std::string& query,
                                  const S3Headers& headers, Body* body);
    engine::Result<Response> SendOnce(const std::string& method, const std::string& url, const S3Headers& headers,
                                      Body* body);

    S3Store store_;
    std::string bucket_;
    CURL* curl_ = nullptr;
};

// "%XX" for every byte but the unreserved ones (and "/" when `keepSlash`), as keys and query values
// are written in a signed request.
std::string S3Escape(const std::string& text, bool keepSlash);

} // namespace tools
