#include "hub/update/ZipExtractor.h"
#include "hub/base/KnownDigests.h"
#include "engine/base/FileDescriptor.h"

#include "engine/thread/ThreadPool.h"

#include "hub/base/ContentLayout.h"
#include "hub/base/FileDigests.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <vector>

namespace hub {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// Progress inside one large entry is reported at most this often (in bytes).
constexpr uint64_t kProgressStep = 4 << 20;
// A durable extraction starts writing a large file back every this many bytes, not only at its
// end, so that its unsaved pages never pile up: past the kernel's limit on unsaved data, every
// writer is held back until enough is written out, whoever left it.
constexpr uint64_t kWritebackStep = 8 << 20;
// Below this much content a second thread costs more than it saves.
constexpr uint64_t kParallelThreshold = 4 << 20;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct Entry {
    zip_uint64_t index = 0;
    std::string name;  // relative path, without a trailing "/" for folders
    uint64_t size = 0;
    mode_t mode = 0644;
};

using engine::ErrorKind;
using engine::Fail;
using engine::Status;


uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

ErrorKind OpenErrorKind(int code) {
    switch (code) {
    case ZIP_ER_NOENT: return ErrorKind::NotFound;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY: return ErrorKind::Io;
    default: return ErrorKind::Invalid;
    }
}

// libzip's consistency check (ZIP_CHECKCONS) is not used: it wants each local header to agree
// with its central record in ways the format does not require, and so refuses what common
// archivers write: a Zip64 folder whose local header needs a later version than its central
// record states, or a streamed file whose local header carries its size next to a data
// descriptor. Nothing here depends on the local headers beyond where the data starts: names,
// sizes and methods come from the central directory, and the data is checked against its
// central checksum as it is read.
engine::Result<Archive> OpenArchive(const std::string& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        std::string message = "cannot open package " + path + ": " + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return Fail(std::move(message), OpenErrorKind(code));
    }
    return Archive(archive);
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The allowed top-level folders, without trailing "/".
std::vector<std::string> FolderNames(const std::vector<std::string>& allowed) {
    std::vector<std::string> names;
    for (std::string name : allowed) {
        while (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

std::string FolderList(const std::vector<std::string>& folders) {
    std::string list;
    for (const auto& folder : folders) list += (list.empty() ? "" : ", ") + folder + "/";
    return list;
}

// What an extraction writes: the files (a later entry of the same name replaces an earlier one),
// every folder the files need and every folder entry, parents before children, and the sum of
// the files' declared sizes.
struct Plan {
    std::vector<Entry> files;
    std::set<std::string> folders;
    uint64_t bytes = 0;
};

// Reads and checks the central directory.
engine::Result<Plan> MakePlan(zip_t* archive, const std::string& archivePath, const ZipExtractor::Options& options) {
    const std::vector<std::string> allowed = FolderNames(options.allowedFolders);
    Plan plan;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    std::map<std::string, Entry> byName;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return Fail("package " + archivePath + ": entry " + std::to_string(i) + " is unreadable: " +
                            zip_strerror(archive),
                        ErrorKind::Invalid);
        }
        std::string name = stat.name;
        auto refuse = [&](const std::string& why, ErrorKind kind = ErrorKind::Refused) {
            return Fail("package " + archivePath + ": entry \"" + name + "\" " + why, kind);
        };
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return refuse("has unreadable attributes", ErrorKind::Invalid);
        // The upper half of the attributes holds a Unix file mode when the archiver wrote one.
        auto unixMode = static_cast<mode_t>(attributes >> 16);
        mode_t type = unixMode & S_IFMT;
        if (type == S_IFLNK) return refuse("is a link; links are not unpacked");
        if (type != 0 && type != S_IFREG && type != S_IFDIR) return refuse("is a special file");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return refuse("is encrypted");

        bool folder = type == S_IFDIR || (!name.empty() && name.back() == '/');
        uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        // Unpacked as a folder, its bytes would be dropped without a word.
        if (folder && size > 0) return refuse("is a folder that holds data");
        std::string path = name;
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (!ContentLayout::IsSafeRelativePath(path)) return refuse("would leave the target folder");
        if (!allowed.empty() && !ContentLayout::InFolders(path, allowed, folder))
            return refuse("is outside the folders this package may write (" + FolderList(allowed) + ")");

        if (folder) {
            plan.folders.insert(path);
            continue;
        }
        Entry entry;
        entry.index = index;
        entry.name = path;
        entry.size = size;
        entry.mode = (unixMode & 0111) ? 0755 : 0644;
        byName[path] = entry;
    }
    for (auto& [name, entry] : byName) {
        const std::string temporary = ZipExtractor::TemporaryName(name);
        if (byName.count(temporary) || plan.folders.count(temporary)) {
            return Fail("package " + archivePath + ": entry \"" + temporary + "\" clashes with the temporary name of \"" +
                            name + "\"",
                        ErrorKind::Refused);
        }
        if (plan.folders.count(name))
            return Fail("package " + archivePath + ": \"" + name + "\" is both a file and a folder", ErrorKind::Refused);
        for (std::string parent = ParentOf(name); !parent.empty(); parent = ParentOf(parent)) plan.folders.insert(parent);
        plan.bytes = SaturatingAdd(plan.bytes, entry.size);
        plan.files.push_back(std::move(entry));
    }
    for (const auto& folder : plan.folders) {
        if (byName.count(folder))
            return Fail("package " + archivePath + ": \"" + folder + "\" is both a file and a folder", ErrorKind::Refused);
    }
    return plan;
}

// Refuses any folder under the target that already exists as a link or a file: writing through
// a link could land outside the target. With `create`, also makes the missing ones.
Status PrepareFolders(const std::string& target, const std::set<std::string>& folders, bool create) {
    for (const auto& folder : folders) {
        std::string path = target + "/" + folder;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return engine::FailErrno("cannot inspect folder " + path, ErrorKind::Io);
            if (!create) continue;
            if (mkdir(path.c_str(), 0755) == 0) continue;
            if (errno != EEXIST || lstat(path.c_str(), &info) != 0)
                return engine::FailErrno("cannot create folder " + path, ErrorKind::Io);
        }
        if (S_ISLNK(info.st_mode))
            return Fail("folder " + path + " is a link; refusing to unpack through it", ErrorKind::Refused);
        if (!S_ISDIR(info.st_mode))
            return Fail("cannot create folder " + path + ": a file of that name is in the way", ErrorKind::Io);
    }
    return {};
}

// Refuses a package whose file would replace a folder, before anything is written.
Status CheckFileTargets(const std::string& target, const std::vector<Entry>& files) {
    for (const auto& entry : files) {
        std::string path = target + "/" + entry.name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return Fail("cannot unpack " + path + ": a folder of that name is in the way", ErrorKind::Io);
    }
    return {};
}

// Refuses a package whose declared content, with the margin, does not fit on the target's file
// system. Old files stay until the new ones are renamed over them, so the whole size is needed.
// A target that does not exist yet is measured at its nearest existing parent.
Status CheckFreeSpace(const std::string& archivePath, const std::string& target, uint64_t bytes,
                      const ZipExtractor::Options& options) {
    std::string probe = target;
    struct stat info;
    while (stat(probe.c_str(), &info) != 0 && errno == ENOENT) {
        std::string parent = ParentOf(probe);
        if (parent.empty()) parent = probe[0] == '/' ? "/" : ".";
        if (parent == probe) break;
        probe = parent;
    }
    struct statvfs space;
    if (statvfs(probe.c_str(), &space) != 0)
        return engine::FailErrno("cannot tell the free space at " + probe, ErrorKind::Io);
    uint64_t available = SaturatingMultiply(space.f_bavail, space.f_frsize);
    uint64_t margin = SaturatingAdd(SaturatingMultiply(bytes, options.spaceMarginPercent) / 100, options.spaceMarginBytes);
    uint64_t needed = SaturatingAdd(bytes, margin);
    if (needed <= available) return {};
    return Fail("package " + archivePath + ": needs " + std::to_string(needed) + " bytes (" + std::to_string(bytes) +
                    " unpacked and a margin of " + std::to_string(margin) + ") but only " + std::to_string(available) +
                    " are free at " + probe,
                ErrorKind::Io);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Runs `work(i)` for every i below `count` on the process's pool, on up to `threads` threads at
// once (the calling one among them); each index is taken once. An extraction runs inside a worker
// job itself, and the pool's loop lets it: where no helper is free, the caller does the work.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    engine::ParallelFor(count, work, threads);
}

// Flushes one file or folder to storage: the data (for a file) and what is needed to find it
// again. Only this package's own files and folders are flushed, never the whole file system, so
// another program's unsaved writes do not make an install wait for them.
Status FlushToStorage(const std::string& path, bool folder) {
    engine::FileDescriptor fd(open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC));
    if (!fd) return Fail("cannot open " + path + " to flush it to storage: " + engine::ErrnoText(), ErrorKind::Io);
    if ((folder ? fsync(fd.get()) : fdatasync(fd.get())) != 0)
        return engine::FailErrno("cannot flush " + path + " to storage", ErrorKind::Io);
    return {};
}

// Shared by the threads of one extraction.
class Job {
public:
    Job(const std::string& archivePath, const std::string& target, const Plan& plan, const ZipExtractor::Options& options)
        : archivePath_(archivePath), target_(target), files_(plan.files), options_(options), written_(plan.files.size()),
          digests_(options.recordDigests ? plan.files.size() : 0) {
        progress_.entriesTotal = files_.size();
        progress_.bytesTotal = plan.bytes;
    }

    // Takes entries until none is left or the extraction failed, writing each under its
    // temporary name. `archive` belongs to this thread.
    void Work(zip_t* archive) {
        std::vector<char> buffer(kBufferSize);
        for (;;) {
            if (failed_.load(std::memory_order_relaxed)) return;
            size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= files_.size()) return;
            if (Status written = WriteEntry(archive, files_[i], buffer); !written) {
                Fail(written.error());
                return;
            }
            written_[i] = 1;
        }
    }

    // After the workers have joined: moves every written file into place, or, after a failure,
    // removes them all so that no final name changes. A durable extraction first flushes every
    // file to storage, then the folders, which holds the new folders and the temporary names, and
    // only then renames: a final name never points at data that a power cut could lose. The
    // folders are flushed again after the renames, so the package is in place on storage before
    // the caller writes anything that says so. The flushes are spread over `threads` threads.
    Status Finish(unsigned threads, const std::vector<std::string>& folders) {
        const bool durable = options_.durability == ZipDurability::Durable;
        if (durable) {
            ParallelFor(files_.size(), threads, [&](size_t i) {
                if (!written_[i] || failed_.load(std::memory_order_relaxed)) return;
                if (Status flushed = FlushToStorage(target_ + "/" + ZipExtractor::TemporaryName(files_[i].name), false);
                    !flushed)
                    Fail(flushed.error());
            });
            FlushFolders(threads, folders);
        }
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!written_[i]) continue;
            std::string temp = target_ + "/" + ZipExtractor::TemporaryName(files_[i].name);
            if (!failed_) {
                std::string final = target_ + "/" + files_[i].name;
                if (rename(temp.c_str(), final.c_str()) == 0) continue;
                Fail(engine::FailErrno("package " + archivePath_ + ": entry \"" + files_[i].name +
                                      "\": cannot move into place " + final, ErrorKind::Io));
            }
            unlink(temp.c_str());
        }
        if (durable) FlushFolders(threads, folders);
        if (failed_) return error_;
        if (!digests_.empty()) {
            std::vector<KnownDigests::Written> recorded;
            recorded.reserve(files_.size());
            for (size_t i = 0; i < files_.size(); ++i)
                recorded.push_back({target_ + "/" + files_[i].name, std::move(digests_[i].digest), digests_[i].info});
            KnownDigests::Record(std::move(recorded));
        }
        if (options_.onProgress) options_.onProgress(progress_);
        return {};
    }

    void Fail(const engine::Error& error) {
        std::lock_guard lock(mutex_);
        if (!failed_) error_ = error;
        failed_ = true;
    }

    const ZipProgress& Progress() const { return progress_; }

private:
    void FlushFolders(unsigned threads, const std::vector<std::string>& folders) {
        ParallelFor(folders.size(), threads, [&](size_t i) {
            if (failed_.load(std::memory_order_relaxed)) return;
            if (Status flushed = FlushToStorage(folders[i], true); !flushed) Fail(flushed.error());
        });
    }

    bool Stopped() const { return options_.stop && options_.stop->load(std::memory_order_relaxed); }

    // The value with everything done is held back until the files are in place (Finish).
    void Advance(uint64_t bytes, uint64_t entries) {
        std::lock_guard lock(mutex_);
        progress_.bytesDone += bytes;
        progress_.entriesDone += entries;
        if (!options_.onProgress || progress_.entriesDone == progress_.entriesTotal) return;
        options_.onProgress(progress_);
    }

    Status WriteEntry(zip_t* archive, const Entry& entry, std::vector<char>& buffer) {
        std::string tempPath = target_ + "/" + ZipExtractor::TemporaryName(entry.name);
        auto fail = [&](const std::string& why, ErrorKind kind) {
            return engine::Fail("package " + archivePath_ + ": entry \"" + entry.name + "\": " + why, kind);
        };

        zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
        if (!file) return fail(std::string("cannot read: ") + zip_strerror(archive), ErrorKind::Invalid);

        // A temporary file left by an interrupted run is replaced, never written through.
        unlink(tempPath.c_str());
        engine::FileDescriptor fd(open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, entry.mode));
        if (!fd) {
            std::string why = "cannot create " + tempPath + ": " + engine::ErrnoText();
            zip_fclose(file);
            return fail(why, ErrorKind::Io);
        }
        auto abandon = [&](const std::string& why, ErrorKind kind) {
            fd.Reset();
            unlink(tempPath.c_str());
            return fail(why, kind);
        };

        uint64_t written = 0;
        uint64_t unreported = 0;
        const bool hashing = !digests_.empty();
        const bool durable = options_.durability == ZipDurability::Durable;
        uint64_t writtenBack = 0;
        Md5Stream md5;
        for (;;) {
            if (Stopped()) {
                zip_fclose(file);
                return abandon("cancelled", ErrorKind::Cancelled);
            }
            zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                std::string why = std::string("corrupt data: ") + zip_file_strerror(file);
                zip_fclose(file);
                return abandon(why, ErrorKind::Invalid);
            }
            if (n == 0) break;
            // Checked before the write: the free-space check counted the declared size only.
            if (static_cast<uint64_t>(n) > entry.size - written) {
                zip_fclose(file);
                return abandon("holds more bytes than its header says", ErrorKind::Invalid);
            }
            if (!WriteAll(fd.get(), buffer.data(), static_cast<size_t>(n))) {
                std::string why = "cannot write " + tempPath + ": " + engine::ErrnoText();
                zip_fclose(file);
                return abandon(why, ErrorKind::Io);
            }
            // Hashed while the bytes are at hand, which spares the check that follows a second read.
            if (hashing) md5.Update(buffer.data(), static_cast<size_t>(n));
            written += static_cast<uint64_t>(n);
            unreported += static_cast<uint64_t>(n);
            if (durable && written - writtenBack >= kWritebackStep) {
                sync_file_range(fd.get(), static_cast<off_t>(writtenBack), static_cast<off_t>(written - writtenBack),
                                SYNC_FILE_RANGE_WRITE);
                writtenBack = written;
            }
            if (unreported >= kProgressStep && written < entry.size) {
                Advance(unreported, 0);
                unreported = 0;
            }
        }
        int closeCode = zip_fclose(file);
        if (closeCode != 0) {
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, closeCode);
            std::string why = std::string("corrupt data: ") + zip_error_strerror(&zipError);
            zip_error_fini(&zipError);
            return abandon(why, ErrorKind::Invalid);
        }
        if (written != entry.size) return abandon("is shorter than its header says", ErrorKind::Invalid);
        // Start writing the data back now, while other entries are unpacked, so that the flush
        // before the renames finds little left to do.
        if (durable) sync_file_range(fd.get(), static_cast<off_t>(writtenBack), 0, SYNC_FILE_RANGE_WRITE);
        if (hashing) {
            // The file as the rename leaves it: neither its inode nor its times change with it.
            WrittenDigest& slot = digests_[static_cast<size_t>(&entry - files_.data())];
            if (md5.usable() && fstat(fd.get(), &slot.info) == 0) slot.digest = md5.Digest();
        }
        if (Status closed = fd.Close(tempPath); !closed) {
            unlink(tempPath.c_str());
            return fail(closed.message(), ErrorKind::Io);
        }
        Advance(unreported, 1);
        return {};
    }

    const std::string& archivePath_;
    const std::string& target_;
    const std::vector<Entry>& files_;
    const ZipExtractor::Options& options_;
    std::vector<char> written_;  // per entry, set by the one worker that wrote it
    // Per entry when digests are recorded, set by the one worker that wrote it; an empty digest
    // (MD5 not available, or no fstat) records nothing.
    struct WrittenDigest {
        std::string digest;
        struct stat info {};
    };
    std::vector<WrittenDigest> digests_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;  // guards progress_ and error_, and serialises onProgress
    ZipProgress progress_;
    engine::Error error_;
};

unsigned ThreadCount(const ZipExtractor::Options& options, const std::vector<Entry>& files, uint64_t bytes) {
    unsigned wanted = options.threads;
    if (wanted == 0) {
        if (bytes < kParallelThreshold) return 1;
        wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, files.size())));
}

// The folders whose entries a durable extraction flushes: the target, every folder of the
// package in it, and the target's parent when the extraction made the target.
std::vector<std::string> FoldersToFlush(const std::string& target, const std::set<std::string>& folders,
                                        bool madeTarget) {
    std::vector<std::string> paths;
    if (madeTarget) {
        std::string parent = ParentOf(target);
        paths.push_back(parent.empty() ? (target[0] == '/' ? "/" : ".") : parent);
    }
    paths.push_back(target);
    for (const auto& folder : folders) paths.push_back(target + "/" + folder);
    return paths;
}

// Everything short of the result's counts: checks the package whole, then writes it.
Status ExtractPackage(const std::string& archivePath, const std::string& target, const ZipExtractor::Options& options,
                      ZipProgress& done) {
    HUBKIT_TRY_ASSIGN(auto archive, OpenArchive(archivePath));
    HUBKIT_TRY_ASSIGN(auto plan, MakePlan(archive.get(), archivePath, options));

    struct stat info;
    bool targetExists = stat(target.c_str(), &info) == 0;
    if (targetExists && !S_ISDIR(info.st_mode)) return Fail("target " + target + " is not a folder", ErrorKind::Io);
    if (Status ready = PrepareFolders(target, plan.folders, false); !ready) return ready;
    if (Status ready = CheckFileTargets(target, plan.files); !ready) return ready;
    if (Status room = CheckFreeSpace(archivePath, target, plan.bytes, options); !room) return room;
    if (options.beforeFirstWrite) {
        if (Status hook = options.beforeFirstWrite(); !hook) return hook;
    }

    if (!targetExists && mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
        return engine::FailErrno("cannot create target folder " + target, ErrorKind::Io);
    // Checked again while creating: the tree may have changed since.
    if (Status made = PrepareFolders(target, plan.folders, true); !made) return made;

    // The largest entries go first so that one big file does not finish alone at the end.
    std::stable_sort(plan.files.begin(), plan.files.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });

    Job job(archivePath, target, plan, options);
    // libzip's archive handles are not shared between threads: the first worker takes the one
    // opened here, each other one opens its own.
    const unsigned threads = ThreadCount(options, plan.files, plan.bytes);
    ParallelFor(threads, threads, [&](size_t worker) {
        if (worker == 0) {
            job.Work(archive.get());
            return;
        }
        engine::Result<Archive> own = OpenArchive(archivePath);
        if (!own) {
            job.Fail(own.error());
            return;
        }
        job.Work(own->get());
    });
    // Flushing waits on storage rather than on the processor, so even a small package spreads it.
    const unsigned flushThreads = options.threads == 0 ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u)
                                                       : options.threads;
    if (Status finished = job.Finish(flushThreads, FoldersToFlush(target, plan.folders, !targetExists)); !finished)
        return finished;
    done = job.Progress();
    return {};
}

} // namespace

std::string ZipExtractor::TemporaryName(const std::string& entryPath) {
    size_t slash = entryPath.rfind('/');
    if (slash == std::string::npos) return "." + entryPath + ".part";
    return entryPath.substr(0, slash + 1) + "." + entryPath.substr(slash + 1) + ".part";
}

ZipResult ZipExtractor::Extract(const std::string& archivePath, const std::string& targetFolder) {
    return Extract(archivePath, targetFolder, Options{});
}

ZipResult ZipExtractor::Extract(const std::string& archivePath, const std::string& targetFolder,
                                const Options& options) {
    std::string target = targetFolder;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    Status status;
    ZipProgress done;
    try {
        status = target.empty() ? Status(Fail("no target folder for package " + archivePath, ErrorKind::Invalid))
                                : ExtractPackage(archivePath, target, options, done);
    } catch (const std::exception& e) {
        status = Fail("package " + archivePath + ": " + e.what());
    }
    if (!status) return status.error();
    return ZipStats{done.entriesDone, done.bytesDone};
}

} // namespace hub
