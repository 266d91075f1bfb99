#include "hub/update/UpdateCheck.h"

#include "hub/core/Loom.h"
#include "hub/update/ContentLayout.h"
#include "hub/update/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace hub {
namespace {

// Files per job of the look-up: small enough that the workers finish together, large enough that
// taking one costs nothing next to hashing its files.
constexpr size_t kChunk = 64;

KnownPaths ReadKnownPaths(const std::string& localList, const std::string& serverText) {
    KnownPaths known;
    auto text = UpdateFiles::ReadText(localList);
    if (!text) return known;
    // The list a finished update stores is the server's text and a line feed: when nothing
    // changed on the server, every path it lists is known without reading the local list again.
    if (text->size() >= serverText.size() && text->compare(0, serverText.size(), serverText) == 0 &&
        text->find_first_not_of('\n', serverText.size()) == std::string::npos) {
        known.all = true;
        return known;
    }
    std::vector<std::string> paths = ContentLayout::ListedPaths(*text);
    known.paths = {std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end())};
    return known;
}

// The folder of the files a job looks up, kept open while consecutive files share it (a list
// names the files of a folder together), so that each file is opened by its name alone.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { Close(); }

    // The folder's descriptor for `path`, a file's whole path, and the offset of its name in it;
    // AT_FDCWD and 0 when the folder cannot be opened (the file's own look-ups then say why).
    std::pair<int, size_t> For(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {AT_FDCWD, 0};
        if (path.compare(0, slash, folder_) != 0 || !opened_) {
            Close();
            folder_.assign(path, 0, slash);
            fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            opened_ = true;
        }
        if (fd_ < 0) return {AT_FDCWD, 0};
        return {fd_, slash + 1};
    }

private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        opened_ = false;
    }
    std::string folder_;
    int fd_ = -1;
    bool opened_ = false;
};

// The look-up of one file: its copy first, which decides on its own when it is there, then the
// file, hashed only when the decision needs its digest. An attempt to open answers whether the
// file exists as well; only an attempt that fails for another reason asks again.
void LookUp(ListedFile& file, const KnownPaths& known, OpenFolder& folder) {
    file.known = known.Contains(file.path);
    const std::string copyPath = file.local + "_";
    const auto [at, name] = folder.For(copyPath);
    engine::Result<Md5Stream> copy = Md5StreamOfFileAt(at, copyPath.c_str() + name, copyPath);
    if (copy) {
        file.copyExists = true;
        file.copyDigest = copy->Digest();
        file.copy = std::move(*copy);
    } else if (copy.kind() != engine::ErrorKind::NotFound) {
        file.copyExists = UpdateFiles::Exists(copyPath);
        if (file.copyExists) file.copyError = copy.message();
    }
    if (file.copyExists || !file.known) {
        file.exists = UpdateFiles::Exists(file.local);
        return;
    }
    FileDigest digest = Md5OfFileAt(at, file.local.c_str() + name, file.local);
    if (digest) {
        file.exists = true;
        file.hashed = std::move(*digest);
    } else if (digest.kind() != engine::ErrorKind::NotFound) {
        file.exists = UpdateFiles::Exists(file.local);
        if (file.exists) file.hashError = digest.message();
    }
}

// Every "_" file under the app's folders. Only names ending in "_" are looked at closely, so the
// walk costs little more than reading the folders.
std::vector<std::string> FindCopies(const std::string& dataPath, const std::string& app) {
    std::vector<std::string> copies;
    const fs::path root(dataPath);
    for (const auto& part : ContentLayout::Packages(app)) {
        std::error_code ec;
        if (!fs::is_directory(root / part.folder, ec)) continue;
        for (fs::recursive_directory_iterator it(root / part.folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string& name = it->path().native();
            if (name.empty() || name.back() != '_') continue;
            std::error_code probe;
            if (it->is_symlink(probe) || !it->is_regular_file(probe)) continue;
            copies.push_back(name);
        }
    }
    return copies;
}

// The copies whose file the list does not name.
std::vector<std::string> Unlisted(const std::string& dataPath, const std::vector<std::string>& copies,
                                  const std::vector<ListedFile>& files) {
    if (copies.empty()) return {};
    std::unordered_set<std::string> named;
    named.reserve(files.size());
    for (const auto& file : files) named.insert(file.path);
    const fs::path root(dataPath);
    std::vector<std::string> unlisted;
    for (const auto& copy : copies) {
        const std::string relative = fs::path(copy).lexically_relative(root).generic_string();
        if (relative.empty() || relative.back() != '_') continue;
        if (named.count(relative) || named.count(relative.substr(0, relative.size() - 1))) continue;
        unlisted.push_back(copy);
    }
    return unlisted;
}

std::vector<ListedFile> ToListedFiles(std::vector<FileListEntry> entries, const std::string& dataPath) {
    std::vector<ListedFile> files(entries.size());
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].local = dataPath + "/" + entries[i].path;
        files[i].path = std::move(entries[i].path);
        files[i].digest = std::move(entries[i].md5);
    }
    return files;
}

// `text` cut into about `count` slices of whole lines.
std::vector<std::string_view> Slices(std::string_view text, size_t count) {
    std::vector<std::string_view> slices;
    size_t start = 0;
    for (size_t k = 1; k <= count && start < text.size(); ++k) {
        size_t end = k == count ? text.size() : std::max(start, text.size() * k / count);
        end = end >= text.size() ? text.size() : text.find('\n', end);
        end = end == std::string_view::npos ? text.size() : end + 1;
        slices.push_back(text.substr(start, end - start));
        start = end;
    }
    return slices;
}

// A slice as the list reads it, when every line of it is a blank or an entry and no path repeats
// in it; nullopt otherwise: messages about lines need the line numbers of the whole list.
std::optional<std::vector<ListedFile>> ReadCleanSlice(std::string_view slice, const std::string& dataPath) {
    engine::Result<FileListReading> reading = ContentLayout::ReadFileList(slice);
    if (!reading || !reading->refused.empty()) return std::nullopt;
    return ToListedFiles(std::move(reading->entries), dataPath);
}

// The slices one after the other, as the whole list reads, when each is clean and no path is in
// two of them; nullopt otherwise.
std::optional<std::vector<ListedFile>> JoinSlices(std::vector<std::optional<std::vector<ListedFile>>>& slices) {
    size_t count = 0;
    for (const auto& slice : slices) {
        if (!slice) return std::nullopt;
        count += slice->size();
    }
    std::unordered_set<std::string_view> paths;
    paths.reserve(count);
    for (const auto& slice : slices)
        for (const auto& file : *slice)
            if (!paths.insert(file.path).second) return std::nullopt;
    std::vector<ListedFile> joined;
    joined.reserve(count);
    for (auto& slice : slices)
        for (auto& file : *slice) joined.push_back(std::move(file));
    return joined;
}

} // namespace

engine::Task<ServerList> ReadServerList(std::shared_ptr<const std::string> text, std::string dataPath,
                                        std::string app, std::string localList) {
    // The list is read in slices, one per worker, at line boundaries, while other workers take
    // its digest, read the local list and walk the folders.
    struct Shared {
        std::shared_ptr<const std::string> text;
        std::string dataPath, app, localList;
        std::vector<std::string_view> slices;
        std::vector<std::optional<std::vector<ListedFile>>> read;  // nullopt: the slice needs the whole list
        ServerList out;
    };
    auto shared = std::make_shared<Shared>();
    shared->text = std::move(text);
    shared->dataPath = std::move(dataPath);
    shared->app = std::move(app);
    shared->localList = std::move(localList);
    shared->out.dataPath = shared->dataPath;
    shared->slices = Slices(*shared->text, std::min<size_t>(UsableCores(), Loom::maxThreads));
    shared->read.resize(shared->slices.size());

    std::vector<WorkerJob> jobs;
    for (size_t slice = 0; slice < shared->slices.size(); ++slice) {
        jobs.emplace_back([shared, slice](const WorkerStop&) {
            shared->read[slice] = ReadCleanSlice(shared->slices[slice], shared->dataPath);
        });
    }
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.md5 = Md5OfText(*shared->text); });
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.known = ReadKnownPaths(shared->localList, *shared->text); });
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.copies = FindCopies(shared->dataPath, shared->app); });
    co_await RunOnWorkers(std::move(jobs));

    std::vector<WorkerJob> merge;
    merge.emplace_back([shared](const WorkerStop&) {
        ServerList& out = shared->out;
        if (std::optional<std::vector<ListedFile>> joined = JoinSlices(shared->read)) {
            out.files = std::move(*joined);
            return;
        }
        // A list with a line to refuse or a path listed twice: read whole, so that every message
        // names its line and a path repeated in two slices is caught.
        engine::Result<FileListReading> reading = ContentLayout::ReadFileList(*shared->text);
        if (!reading) {
            out.whole = reading.error();
            return;
        }
        out.refused = std::move(reading->refused);
        out.files = ToListedFiles(std::move(reading->entries), shared->dataPath);
    });
    co_await RunOnWorkers(std::move(merge));
    co_return std::move(shared->out);
}

engine::Task<Survey> SurveyListedFiles(ServerList list) {
    struct Shared {
        ServerList list;
        std::vector<std::string> unlisted;
    };
    auto shared = std::make_shared<Shared>();
    shared->list = std::move(list);

    std::vector<WorkerJob> jobs;
    jobs.emplace_back([shared](const WorkerStop&) {
        shared->unlisted = Unlisted(shared->list.dataPath, shared->list.copies, shared->list.files);
    });
    for (size_t from = 0; from < shared->list.files.size(); from += kChunk) {
        jobs.emplace_back([shared, from](const WorkerStop&) {
            ServerList& read = shared->list;
            OpenFolder folder;
            const size_t to = std::min(read.files.size(), from + kChunk);
            for (size_t i = from; i < to; ++i) LookUp(read.files[i], read.known, folder);
        });
    }
    co_await RunOnWorkers(std::move(jobs));
    co_return Survey{std::move(shared->list.files), std::move(shared->unlisted)};
}

} // namespace hub
