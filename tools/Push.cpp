/*
 * Mirrors a published folder tree into an S3 bucket, sending only what differs. Run scans the
 * tree, hashes every file and compares size and digest with a listing of the store, then sorts
 * what remains into four phases that upload strictly one after another. Within a phase, worker
 * threads claim files from a shared counter, and a large file starts further threads for its
 * parts. They all report to one PushRun, whose first failure stops further work and keeps later
 * phases from starting.
 */
#include "tools/Push.h"

#include "hub/base/FileDigests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace tools {
namespace {

using engine::ErrorKind;
using engine::Fail;

// Keeps empty parts, so "a//b" gives "a", "", "b". An empty path still gives one empty part, which
// is why ClassifyPublishedPath may call back() on the result without a check.
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Needs at least one name below the number: "ios/test/12/a.txt" qualifies, while "ios/test/12" and
// "ios/test/v12/a.txt" do not.
bool IsVersionFolder(const std::vector<std::string>& parts) {
    if (parts.size() < 4) return false;
    if (parts[0] != "android" && parts[0] != "ios") return false;
    if (parts[1] != "test" && parts[1] != "production") return false;
    return !parts[2].empty() && std::all_of(parts[2].begin(), parts[2].end(), [](unsigned char c) { return std::isdigit(c); });
}

// Content-MD5 carries the base64 of the 16 raw digest bytes, not of their hex text. Expects 32 hex
// digits; the result is 24 characters, so the zeroed 32-byte buffer has room for the terminator.
std::string Base64OfHex(const std::string& hex) {
    unsigned char bytes[16];
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i) bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    unsigned char out[32] = {};
    EVP_EncodeBlock(out, bytes, 16);
    return reinterpret_cast<char*>(out);
}

struct Item {
    std::string relative;
    std::string path;
    std::string key;
    int64_t size = 0;
    std::string md5;
    PushKind kind = PushKind::Other;
};

// Files of the tree, each with its size; a link or special file refuses the push (a link could
// name a file outside the tree, and publish never writes one).
engine::Result<std::vector<Item>> Scan(const std::string& dir) {
    std::vector<Item> items;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return Fail(dir + " is not a folder", ErrorKind::NotFound);
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return Fail("cannot read " + dir + ": " + ec.message(), ErrorKind::Io);
    for (; it != end; it.increment(ec)) {
        if (ec) return Fail("cannot read " + dir + ": " + ec.message(), ErrorKind::Io);
        // symlink_status looks at the entry itself, so a link to a folder is refused below instead
        // of being taken for a folder and skipped.
        const auto status = it->symlink_status(ec);
        if (fs::is_directory(status)) continue;
        const std::string relative = fs::relative(it->path(), dir, ec).generic_string();
        if (!fs::is_regular_file(status)) return Fail(relative + " is a link or a special file, not a published file", ErrorKind::Refused);
        Item item;
        item.relative = relative;
        item.path = it->path().string();
        item.size = static_cast<int64_t>(it->file_size(ec));
        if (ec) return Fail("cannot read " + item.path + ": " + ec.message(), ErrorKind::Io);
        item.kind = ClassifyPublishedPath(relative);
        items.push_back(std::move(item));
    }
    // A failed increment turns the iterator into the end one, so the loop exits without reaching
    // its own check. Without this test a half-read tree would pass as a complete one.
    if (ec) return Fail("cannot read " + dir + ": " + ec.message(), ErrorKind::Io);
    return items;
}

// The shared state of one push's workers.
struct PushRun {
    PushRun(const PushOptions& options_, S3Location location_, const Pusher::Progress& progress, const Pusher::Lines& lines)
        : options(options_), location(std::move(location_)), onProgress(progress), onLine(lines) {}
    // The options and both callbacks are held by reference and must outlive the run. They do
    // because Run joins every worker before it returns.
    const PushOptions& options;
    S3Location location;
    const Pusher::Progress& onProgress;
    const Pusher::Lines& onLine;
    // Set in full before the first worker starts and constant afterwards, so workers read it
    // without synchronizing.
    int64_t total = 0;
    std::atomic<int64_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string failure;
    PushSummary summary;

    void Progress(int64_t bytes) {
        int64_t now = done += bytes;
        std::lock_guard lock(mutex);
        if (onProgress) onProgress(now, total);
    }
    void Failed(const std::string& message) {
        std::lock_guard lock(mutex);
        // Only the first message is kept. Uploads that end with "stopped" because another file
        // failed therefore cannot hide the real cause.
        if (!failed.exchange(true)) failure = message;
    }
    void Uploaded(const Item& item) {
        std::lock_guard lock(mutex);
        ++summary.uploaded;
        summary.bytes += item.size;
        if (!options.verbose || !onLine) return;
        std::string line = "uploaded " + item.key + " (" + std::to_string(item.size) + " bytes";
        if (item.size > options.multipartThreshold) {
            // Must match the part arithmetic in UploadInParts, or the line reports a wrong count.
            // The sum rounds up: 70 MiB in 16 MiB parts gives 5.
            const int64_t part = std::max<int64_t>(options.partSize, 5ll << 20);
            line += " in " + std::to_string((item.size + part - 1) / part) + " parts";
        }
        onLine(line + ")");
    }
};

// Used for both kinds of upload. The x-amz-meta-md5 entry is what Run reads back on a later push
// to recognise an object sent in parts, so dropping it would make such files upload again each
// time.
S3Headers HeadersFor(const Item& item, const PushOptions& options) {
    return {{"Cache-Control", CacheControlFor(item.kind, options.listMaxAge)},
            {"Content-Type", ContentTypeFor(item.relative)},
            {"x-amz-meta-md5", item.md5}};
}

// A file over the threshold in parts, a few at a time, each read from disk as it is sent. A
// failure aborts the upload, so the store keeps no parts of it.
engine::Status UploadInParts(PushRun& run, S3Client& client, const Item& item) {
    const PushOptions& options = run.options;
    auto started = client.StartMultipart(item.key, HeadersFor(item, options));
    if (!started) return started.error();
    const int64_t partSize = std::max<int64_t>(options.partSize, 5ll << 20);
    const int parts = static_cast<int>((item.size + partSize - 1) / partSize);
    // One slot per part, sized before the threads start. Each worker writes only the slots it
    // claimed, so the vector needs no lock, and the tags end up in part order whatever order the
    // parts finish in.
    std::vector<std::string> etags(static_cast<size_t>(parts));
    std::atomic<int> next{0};
    std::atomic<bool> partFailed{false};
    std::mutex mutex;
    std::string failure;
    auto worker = [&] {
        S3Client own(options.store, run.location.bucket);
        // The flags are tested before a part is claimed, so a failure here or in another file
        // stops new parts while those in flight finish. fetch-and-increment hands each index to
        // exactly one worker.
        for (int part; !partFailed && !run.failed && (part = next++) < parts;) {
            const int64_t offset = part * partSize;
            // The last part takes what is left: for 70 MiB in 16 MiB parts, index 4 starts at 64
            // MiB and is 6 MiB long. Indexes start at 0, but the store numbers parts from 1, hence
            // part + 1 in the call.
            const int64_t length = std::min(partSize, item.size - offset);
            auto etag = own.PutPart(item.key, *started, part + 1, item.path, offset, length);
            if (!etag) {
                std::lock_guard lock(mutex);
                if (!partFailed.exchange(true)) failure = "part " + std::to_string(part + 1) + ": " + etag.message();
                return;
            }
            etags[static_cast<size_t>(part)] = *etag;
            run.Progress(length);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < std::min(std::max(options.partJobs, 1), parts); ++i) threads.emplace_back(worker);
    for (auto& thread : threads) thread.join();
    // All threads are joined by now, so no part can still arrive after the abort and failure can
    // be read without the lock. The text is empty when another file's failure caused the stop.
    if (partFailed || run.failed) {
        (void)client.AbortMultipart(item.key, *started);
        return Fail(failure.empty() ? "stopped" : failure, ErrorKind::Network);
    }
    if (auto completed = client.CompleteMultipart(item.key, *started, etags); !completed) {
        (void)client.AbortMultipart(item.key, *started);
        return completed;
    }
    return {};
}

// Takes the list by value because it sorts it. The join at the end is the barrier between phases:
// nothing of the next one starts while an object of this one is in flight.
void UploadPhase(PushRun& run, std::vector<const Item*> items) {
    if (items.empty() || run.failed) return;
    // The largest first, so a long upload does not start last and hold up the phase alone.
    std::stable_sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->size > b->size; });
    std::atomic<size_t> next{0};
    auto worker = [&] {
        S3Client client(run.options.store, run.location.bucket);
        for (size_t i; !run.failed && (i = next++) < items.size();) {
            const Item& item = *items[i];
            engine::Status sent;
            // A file exactly at the threshold still goes in a single request. Parts report
            // progress one by one, a single request only once, when it has succeeded.
            if (item.size > run.options.multipartThreshold) {
                sent = UploadInParts(run, client, item);
            } else {
                S3Headers headers = HeadersFor(item, run.options);
                // Lets the store reject a body that does not match the digest, for instance when
                // the file changed after it was hashed.
                headers["Content-MD5"] = Base64OfHex(item.md5);
                sent = client.Put(item.key, item.path, item.size, headers);
                if (sent) run.Progress(item.size);
            }
            if (!sent) {
                run.Failed(item.key + ": " + sent.message());
                // This worker ends here, and the others leave their loops after their current
                // object because run.failed is now set.
                return;
            }
            run.Uploaded(item);
        }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min(items.size(), static_cast<size_t>(std::max(run.options.jobs, 1)));
    for (size_t i = 0; i < count; ++i) threads.emplace_back(worker);
    for (auto& thread : threads) thread.join();
}

} // namespace

PushKind ClassifyPublishedPath(const std::string& relative) {
    const std::vector<std::string> parts = PartsOf(relative);
    const std::string& name = parts.back();
    if (!IsVersionFolder(parts)) return name.ends_with(".json") ? PushKind::Configuration : PushKind::Other;
    if (parts.size() > 4) return PushKind::ListedFile;
    if (name.ends_with(".txt.sig")) return PushKind::Statement;
    // The packages are tested before the lists because "x.zip.txt" also ends in ".txt"; the other
    // way round, descriptions would be uploaded in the list phase with a list's cache header.
    if (name.ends_with(".zip") || name.ends_with(".zip.txt")) return PushKind::Package;
    if (name.ends_with(".txt")) return PushKind::List;
    return PushKind::Other;
}

// The result indexes the four-element phases array in Run, so it has to stay within 0 to 3. A kind
// without a case of its own goes up in the first phase.
int PushPhase(PushKind kind) {
    switch (kind) {
    case PushKind::Statement: return 1;
    case PushKind::List: return 2;
    case PushKind::Configuration: return 3;
    default: return 0;
    }
}

// A listMaxAge of 0 gives "public, max-age=0"; only a negative one gives "no-cache". Listed files
// and packages ignore the value.
std::string CacheControlFor(PushKind kind, int listMaxAge) {
    if (kind == PushKind::ListedFile) return "public, max-age=31536000, immutable";
    if (kind == PushKind::Package || listMaxAge < 0) return "no-cache";
    return "public, max-age=" + std::to_string(listMaxAge);
}

std::string ContentTypeFor(const std::string& relative) {
    static const std::map<std::string, std::string> types = {
        {".zip", "application/zip"},        {".txt", "text/plain; charset=utf-8"},
        {".sig", "application/json"},       {".json", "application/json"},
        {".csv", "text/csv; charset=utf-8"}, {".xml", "application/xml"},
        {".html", "text/html; charset=utf-8"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},             {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},            {".gif", "image/gif"},
        {".mp4", "video/mp4"},              {".webm", "video/webm"},
        {".ogg", "audio/ogg"},              {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},             {".ttf", "font/ttf"},
        {".otf", "font/otf"},
    };
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    const std::string name = relative.substr(relative.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // Only the last extension counts, in any letter case: "a.zip.txt" is text and "a.txt.sig" is
    // JSON. A leading dot does not start an extension, so ".png" gets the default type.
    if (dot != std::string::npos && dot > 0) {
        std::string extension = name.substr(dot);
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (auto it = types.find(extension); it != types.end()) return it->second;
    }
    return "application/octet-stream";
}

engine::Result<PushSummary> Pusher::Run(const PushOptions& options, const Progress& onProgress, const Lines& onLine) {
    const auto start = std::chrono::steady_clock::now();
    auto location = ParseS3Url(options.to);
    if (!location) return location.error();
    auto scanned = Scan(options.dir);
    if (!scanned) return scanned.error();
    std::vector<Item>& items = *scanned;

    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.path);
    // The digests are matched to the items by index, so paths must keep the order of items. An
    // unreadable file ends the push here, before any request to the store.
    auto digests = hub::Md5OfFiles(paths);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!digests[i]) return Fail(digests[i].message(), ErrorKind::Io);
        items[i].md5 = *digests[i];
        // Joined with nothing in between, so a separating slash has to be part of the prefix. The
        // same full key is looked up in the listing below.
        items[i].key = location->prefix + items[i].relative;
    }

    S3Client client(options.store, location->bucket);
    auto stored = client.List(location->prefix);
    if (!stored) return Fail("cannot list " + options.to + ": " + stored.message(), stored.kind());

    PushRun run(options, *location, onProgress, onLine);
    // The phases point into items, which must not grow or be reordered from here on.
    std::vector<const Item*> phases[4];
    for (const auto& item : items) {
        bool same = false;
        // Size is compared first because it costs no request: an object of another size is
        // uploaded without a Head. A "-" in the ETag marks a multipart object.
        if (auto it = stored->find(item.key); it != stored->end() && it->second.size == item.size) {
            if (it->second.etag.find('-') == std::string::npos) {
                same = it->second.etag == item.md5;
            } else {
                // A multipart object's ETag is not its MD5: the one it was uploaded with says.
                auto headers = client.Head(item.key);
                // When the headers cannot be read or lack the digest, same stays false and the
                // file is uploaded again, so doubt costs a transfer but never leaves a stale
                // object.
                if (headers)
                    if (auto md5 = headers->find("x-amz-meta-md5"); md5 != headers->end()) same = md5->second == item.md5;
            }
        }
        if (same) {
            ++run.summary.unchanged;
            continue;
        }
        run.total += item.size;
        phases[PushPhase(item.kind)].push_back(&item);
    }
    for (auto& phase : phases) UploadPhase(run, phase);
    if (run.failed) return Fail(run.failure, ErrorKind::Protocol);
    run.summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run.summary;
}

} // namespace tools
