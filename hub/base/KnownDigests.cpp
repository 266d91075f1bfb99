/*
 * Keeps a process-wide map from path to file digests, each entry tied to a stat snapshot that a
 * lookup must match exactly. Both Record forms fill the map, and both Find forms end in
 * FindLocked, which compares the file's present identity with the stored one. One mutex guards the
 * map, while the empty flag and the hit count are atomics read without it. Paths are keys exactly
 * as spelled, so two spellings of one file are separate entries.
 */
#include "hub/base/KnownDigests.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace hub {
namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const Identity&) const = default;
};

struct Entry {
    Identity identity;
    KnownDigest digest;
};

std::optional<Identity> IdentityOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // The nanoseconds tell apart two writes of equal length within one second, such as 10 bytes at
    // 5.1 s and 10 others at 5.2 s, where the file system keeps times that fine.
    return Identity{info.st_dev, info.st_ino, static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                    info.st_mtim.tv_nsec};
}

std::optional<Identity> IdentityOf(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link gets the identity of the file it points to.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityOf(info);
}

std::mutex lock;
std::unordered_map<std::string, Entry>& Entries() {
    // Allocated once and not deleted, so the map stays usable while static objects are destroyed
    // at exit.
    static auto* entries = new std::unordered_map<std::string, Entry>();
    return *entries;
}
std::atomic<uint64_t> foundCount{0};
// Lets Empty answer without the lock. Forget leaves it false even after the last entry goes, which
// costs a later Find just a stat and a miss.
std::atomic<bool> recordEmpty{true};

// Under the lock: the answer for `path` given what is there now.
std::optional<KnownDigest> FindLocked(const std::string& path, const std::optional<Identity>& identity) {
    auto it = Entries().find(path);
    if (it == Entries().end()) return std::nullopt;
    if (!identity || !(*identity == it->second.identity)) {
        // Changed since: never trusted again under this name.
        Entries().erase(it);
        return std::nullopt;
    }
    foundCount.fetch_add(1);
    return it->second.digest;
}

} // namespace

void KnownDigests::Record(const std::string& path, const std::string& md5, const std::string& sha256) {
    std::optional<Identity> identity = IdentityOf(path);
    std::lock_guard guard(lock);
    if (!identity) {
        // An older entry under this path must not outlive a failed look at the file.
        Entries().erase(path);
        return;
    }
    Entries()[path] = Entry{*identity, KnownDigest{md5, sha256, identity->size}};
    recordEmpty.store(false, std::memory_order_release);
}

std::optional<KnownDigest> KnownDigests::Find(const std::string& path) {
    if (Empty()) return std::nullopt;
    // The stat runs before the lock is taken, so a slow file system does not hold up other
    // threads.
    std::optional<Identity> identity = IdentityOf(path);
    std::lock_guard guard(lock);
    return FindLocked(path, identity);
}

std::optional<KnownDigest> KnownDigests::Find(const std::string& path, const struct stat& now) {
    if (Empty()) return std::nullopt;
    std::lock_guard guard(lock);
    return FindLocked(path, IdentityOf(now));
}

void KnownDigests::Record(std::vector<Written> files) {
    std::lock_guard guard(lock);
    for (Written& file : files) {
        std::optional<Identity> identity = IdentityOf(file.info);
        // An empty md5 means there is nothing to compare later, so it also removes what an earlier
        // write recorded.
        if (!identity || file.md5.empty()) {
            Entries().erase(file.path);
            continue;
        }
        Entries().insert_or_assign(std::move(file.path), Entry{*identity, KnownDigest{std::move(file.md5), {}, identity->size}});
    }
    // Taken from the map itself, as a batch may have added nothing or erased the last entry.
    recordEmpty.store(Entries().empty(), std::memory_order_release);
}

bool KnownDigests::Empty() { return recordEmpty.load(std::memory_order_acquire); }

void KnownDigests::Clear() {
    std::lock_guard guard(lock);
    Entries().clear();
    recordEmpty.store(true, std::memory_order_release);
}

void KnownDigests::Moved(const std::string& from, const std::string& to) {
    std::lock_guard guard(lock);
    auto it = Entries().find(from);
    Entries().erase(to);
    if (it == Entries().end()) return;
    Entry entry = std::move(it->second);
    Entries().erase(it);
    Entries()[to] = std::move(entry);
}

void KnownDigests::Forget(const std::string& path) {
    std::lock_guard guard(lock);
    Entries().erase(path);
}

uint64_t KnownDigests::found() { return foundCount.load(); }

} // namespace hub
