#include "hub/update/ZipExtractor.h"

#include "hub/update/ContentLayout.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hub {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// Progress inside one large entry is reported at most this often (in bytes).
constexpr uint64_t kProgressStep = 4 << 20;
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

std::string ErrnoText() { return std::strerror(errno); }

Archive OpenArchive(const std::string& path, int flags, std::string& error) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        error = "cannot open package " + path + ": " + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
    }
    return Archive(archive);
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reads and checks the central directory. Files come back in `files` (a later entry of the
// same name replaces an earlier one); every folder the files need, and every folder entry, in
// `folders`, parents before children.
bool Plan(zip_t* archive, const std::string& archivePath, std::vector<Entry>& files, std::set<std::string>& folders,
          std::string& error) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    std::map<std::string, Entry> byName;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            error = "package " + archivePath + ": entry " + std::to_string(i) + " is unreadable: " +
                    zip_strerror(archive);
            return false;
        }
        std::string name = stat.name;
        auto refuse = [&](const std::string& why) {
            error = "package " + archivePath + ": entry \"" + name + "\" " + why;
            return false;
        };
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return refuse("has unreadable attributes");
        // The upper half of the attributes holds a Unix file mode when the archiver wrote one.
        auto unixMode = static_cast<mode_t>(attributes >> 16);
        mode_t type = unixMode & S_IFMT;
        if (type == S_IFLNK) return refuse("is a link; links are not unpacked");
        if (type != 0 && type != S_IFREG && type != S_IFDIR) return refuse("is a special file");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return refuse("is encrypted");

        bool folder = type == S_IFDIR || (!name.empty() && name.back() == '/');
        std::string path = name;
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (!ContentLayout::IsSafeRelativePath(path)) return refuse("would leave the target folder");

        if (folder) {
            folders.insert(path);
            continue;
        }
        Entry entry;
        entry.index = index;
        entry.name = path;
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        entry.mode = (unixMode & 0111) ? 0755 : 0644;
        byName[path] = entry;
    }
    for (auto& [name, entry] : byName) {
        if (byName.count(ZipExtractor::TemporaryName(name)) || folders.count(ZipExtractor::TemporaryName(name))) {
            error = "package " + archivePath + ": entry \"" + ZipExtractor::TemporaryName(name) +
                    "\" clashes with the temporary name of \"" + name + "\"";
            return false;
        }
        if (folders.count(name)) {
            error = "package " + archivePath + ": \"" + name + "\" is both a file and a folder";
            return false;
        }
        for (std::string parent = ParentOf(name); !parent.empty(); parent = ParentOf(parent)) folders.insert(parent);
        files.push_back(std::move(entry));
    }
    for (const auto& folder : folders) {
        if (byName.count(folder)) {
            error = "package " + archivePath + ": \"" + folder + "\" is both a file and a folder";
            return false;
        }
    }
    return true;
}

// Creates the folders under the target, refusing any that already exists as a link or a file:
// writing through a link could land outside the target.
bool MakeFolders(const std::string& target, const std::set<std::string>& folders, std::string& error) {
    for (const auto& folder : folders) {
        std::string path = target + "/" + folder;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                error = "cannot inspect folder " + path + ": " + ErrnoText();
                return false;
            }
            if (mkdir(path.c_str(), 0755) == 0) continue;
            if (errno != EEXIST || lstat(path.c_str(), &info) != 0) {
                error = "cannot create folder " + path + ": " + ErrnoText();
                return false;
            }
        }
        if (S_ISLNK(info.st_mode)) {
            error = "folder " + path + " is a link; refusing to unpack through it";
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = "cannot create folder " + path + ": a file of that name is in the way";
            return false;
        }
    }
    return true;
}

// Refuses a package whose file would replace a folder, before anything is written.
bool CheckFileTargets(const std::string& target, const std::vector<Entry>& files, std::string& error) {
    for (const auto& entry : files) {
        std::string path = target + "/" + entry.name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            error = "cannot unpack " + path + ": a folder of that name is in the way";
            return false;
        }
    }
    return true;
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

// Flushes every file and every rename on the target's file system. One flush for the whole
// package costs far less than one per file and gives the same promise: the data is on storage
// before any file takes its final name.
bool SyncFileSystem(const std::string& target, std::string& error) {
    int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
        error = "cannot flush " + target + " to storage: " + ErrnoText();
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Shared by the threads of one extraction.
class Job {
public:
    Job(const std::string& archivePath, const std::string& target, const std::vector<Entry>& files,
        const ZipExtractor::Options& options)
        : archivePath_(archivePath), target_(target), files_(files), options_(options), written_(files.size()) {
        progress_.entriesTotal = files.size();
        for (const auto& entry : files) progress_.bytesTotal += entry.size;
    }

    // Takes entries until none is left or the extraction failed, writing each under its
    // temporary name. `archive` belongs to this thread.
    void Work(zip_t* archive) {
        std::vector<char> buffer(kBufferSize);
        for (;;) {
            if (failed_.load(std::memory_order_relaxed)) return;
            size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= files_.size()) return;
            std::string error;
            if (!WriteEntry(archive, files_[i], buffer, error)) {
                Fail(error);
                return;
            }
            written_[i] = 1;
        }
    }

    // After the workers have joined: moves every written file into place, or, after a failure,
    // removes them all so that no final name changes.
    bool Finish(std::string& error) {
        if (!failed_) {
            if (options_.durability == ZipDurability::Durable && !SyncFileSystem(target_, error)) Fail(error);
        }
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!written_[i]) continue;
            std::string temp = target_ + "/" + ZipExtractor::TemporaryName(files_[i].name);
            if (!failed_) {
                std::string final = target_ + "/" + files_[i].name;
                if (rename(temp.c_str(), final.c_str()) == 0) continue;
                Fail("package " + archivePath_ + ": entry \"" + files_[i].name + "\": cannot move into place " +
                     final + ": " + ErrnoText());
            }
            unlink(temp.c_str());
        }
        if (!failed_ && options_.durability == ZipDurability::Durable && !SyncFileSystem(target_, error)) Fail(error);
        if (failed_) {
            error = error_;
            return false;
        }
        if (options_.onProgress) options_.onProgress(progress_);
        return true;
    }

    void Fail(const std::string& error) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = error;
        failed_ = true;
    }

    const ZipProgress& Progress() const { return progress_; }

private:
    bool Stopped() const { return options_.stop && options_.stop->load(std::memory_order_relaxed); }

    // The value with everything done is held back until the files are in place (Finish).
    void Advance(uint64_t bytes, uint64_t entries) {
        std::lock_guard lock(mutex_);
        progress_.bytesDone += bytes;
        progress_.entriesDone += entries;
        if (!options_.onProgress || progress_.entriesDone == progress_.entriesTotal) return;
        options_.onProgress(progress_);
    }

    bool WriteEntry(zip_t* archive, const Entry& entry, std::vector<char>& buffer, std::string& error) {
        std::string tempPath = target_ + "/" + ZipExtractor::TemporaryName(entry.name);
        auto fail = [&](const std::string& why) {
            error = "package " + archivePath_ + ": entry \"" + entry.name + "\": " + why;
            return false;
        };

        zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
        if (!file) return fail(std::string("cannot read: ") + zip_strerror(archive));

        // A temporary file left by an interrupted run is replaced, never written through.
        unlink(tempPath.c_str());
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, entry.mode);
        if (fd < 0) {
            std::string why = "cannot create " + tempPath + ": " + ErrnoText();
            zip_fclose(file);
            return fail(why);
        }
        auto abandon = [&](const std::string& why) {
            close(fd);
            unlink(tempPath.c_str());
            return fail(why);
        };

        uint64_t written = 0;
        uint64_t unreported = 0;
        for (;;) {
            if (Stopped()) {
                zip_fclose(file);
                return abandon("cancelled");
            }
            zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                std::string why = std::string("corrupt data: ") + zip_file_strerror(file);
                zip_fclose(file);
                return abandon(why);
            }
            if (n == 0) break;
            if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
                std::string why = "cannot write " + tempPath + ": " + ErrnoText();
                zip_fclose(file);
                return abandon(why);
            }
            written += static_cast<uint64_t>(n);
            unreported += static_cast<uint64_t>(n);
            if (written > entry.size) {
                zip_fclose(file);
                return abandon("holds more bytes than its header says");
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
            return abandon(why);
        }
        if (written != entry.size) return abandon("is shorter than its header says");
        // Start writing the data back now, while other entries are unpacked, so that the flush
        // before the renames finds little left to do.
        if (options_.durability == ZipDurability::Durable) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (close(fd) != 0) {
            std::string why = "cannot write " + tempPath + ": " + ErrnoText();
            unlink(tempPath.c_str());
            return fail(why);
        }
        Advance(unreported, 1);
        return true;
    }

    const std::string& archivePath_;
    const std::string& target_;
    const std::vector<Entry>& files_;
    const ZipExtractor::Options& options_;
    std::vector<char> written_;  // per entry, set by the one worker that wrote it
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;  // guards progress_ and error_, and serialises onProgress
    ZipProgress progress_;
    std::string error_;
};

ZipResult ExtractPackage(const std::string& archivePath, const std::string& targetFolder,
                         const ZipExtractor::Options& options);

unsigned ThreadCount(const ZipExtractor::Options& options, const std::vector<Entry>& files, uint64_t bytes) {
    unsigned wanted = options.threads;
    if (wanted == 0) {
        if (bytes < kParallelThreshold) return 1;
        wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, files.size())));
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
    try {
        return ExtractPackage(archivePath, targetFolder, options);
    } catch (const std::exception& e) {
        ZipResult result;
        result.error = "package " + archivePath + ": " + e.what();
        return result;
    }
}

namespace {

ZipResult ExtractPackage(const std::string& archivePath, const std::string& targetFolder,
                         const ZipExtractor::Options& options) {
    ZipResult result;
    std::string target = targetFolder;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.empty()) {
        result.error = "no target folder for package " + archivePath;
        return result;
    }

    Archive archive = OpenArchive(archivePath, ZIP_RDONLY | ZIP_CHECKCONS, result.error);
    if (!archive) return result;
    std::vector<Entry> files;
    std::set<std::string> folders;
    if (!Plan(archive.get(), archivePath, files, folders, result.error)) return result;

    struct stat info;
    if (stat(target.c_str(), &info) != 0) {
        if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
            result.error = "cannot create target folder " + target + ": " + ErrnoText();
            return result;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        result.error = "target " + target + " is not a folder";
        return result;
    }
    if (!MakeFolders(target, folders, result.error) || !CheckFileTargets(target, files, result.error)) return result;

    // The largest entries go first so that one big file does not finish alone at the end.
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });

    Job job(archivePath, target, files, options);
    unsigned threads = ThreadCount(options, files, job.Progress().bytesTotal);
    if (threads <= 1) {
        job.Work(archive.get());
    } else {
        // libzip's archive handles are not shared between threads: each worker opens its own.
        std::vector<std::thread> workers;
        auto work = [&job, &archivePath] {
            std::string error;
            Archive own = OpenArchive(archivePath, ZIP_RDONLY, error);
            if (!own) {
                job.Fail(error);
                return;
            }
            job.Work(own.get());
        };
        for (unsigned t = 1; t < threads; ++t) {
            // A thread that cannot be started leaves its share to the others.
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        job.Work(archive.get());
        for (auto& worker : workers) worker.join();
    }
    if (!job.Finish(result.error)) return result;
    result.ok = true;
    result.entries = job.Progress().entriesDone;
    result.bytes = job.Progress().bytesDone;
    return result;
}

} // namespace

} // namespace hub
