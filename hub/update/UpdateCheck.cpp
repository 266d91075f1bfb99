#include "hub/update/UpdateCheck.h"

#include "hub/core/Loom.h"
#include "hub/update/ContentLayout.h"
#include "hub/update/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace hub {
namespace {

// Files per hand-out: small enough that the workers finish together, large enough that taking
// one costs nothing next to hashing it.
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

// The look-up of one file: its copy first, which decides on its own when it is there, then the
// file, hashed only when the decision needs its digest. An attempt to open answers whether the
// file exists as well; only an attempt that fails for another reason asks again.
void LookUp(ListedFile& file, const KnownPaths& known) {
    file.known = known.Contains(file.path);
    const std::string copyPath = file.local + "_";
    engine::Result<Md5Stream> copy = Md5StreamOfFile(copyPath);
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
    FileDigest digest = Md5OfFile(file.local);
    if (digest) {
        file.exists = true;
        file.hashed = std::move(*digest);
    } else if (digest.kind() != engine::ErrorKind::NotFound) {
        file.exists = UpdateFiles::Exists(file.local);
        if (file.exists) file.hashError = digest.message();
    }
}

// The "_" files under the app's folders whose file the list does not name. Only names ending in
// "_" are looked at closely, so the walk costs little more than reading the folders.
std::vector<std::string> FindUnlistedCopies(const std::string& dataPath, const std::string& app,
                                            const std::vector<ListedFile>& files, const WorkerStop& stop) {
    std::vector<fs::path> candidates;
    const fs::path root(dataPath);
    for (const auto& part : ContentLayout::Packages(app)) {
        std::error_code ec;
        if (!fs::is_directory(root / part.folder, ec)) continue;
        for (fs::recursive_directory_iterator it(root / part.folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (stop.load(std::memory_order_relaxed)) return {};
            const std::string& name = it->path().native();
            if (name.empty() || name.back() != '_') continue;
            std::error_code probe;
            if (it->is_symlink(probe) || !it->is_regular_file(probe)) continue;
            candidates.push_back(it->path());
        }
    }
    if (candidates.empty()) return {};
    std::unordered_set<std::string> named;
    named.reserve(files.size());
    for (const auto& file : files) named.insert(file.path);
    std::vector<std::string> unlisted;
    for (const auto& candidate : candidates) {
        const std::string relative = candidate.lexically_relative(root).generic_string();
        if (relative.empty() || relative.back() != '_') continue;
        if (named.count(relative) || named.count(relative.substr(0, relative.size() - 1))) continue;
        unlisted.push_back(candidate.string());
    }
    return unlisted;
}

} // namespace

engine::Task<ServerList> ReadServerList(std::shared_ptr<const std::string> text, std::string dataPath,
                                        std::string localList) {
    // Three independent reads, each on its own worker; the outcome is only taken once all ended.
    struct Shared {
        std::shared_ptr<const std::string> text;
        std::string dataPath, localList;
        ServerList out;
    };
    auto shared = std::make_shared<Shared>();
    shared->text = std::move(text);
    shared->dataPath = std::move(dataPath);
    shared->localList = std::move(localList);

    std::vector<WorkerJob> jobs;
    jobs.emplace_back([shared](const WorkerStop&) {
        engine::Result<FileListReading> reading = ContentLayout::ReadFileList(*shared->text);
        if (!reading) {
            shared->out.whole = reading.error();
            return;
        }
        shared->out.refused = std::move(reading->refused);
        std::vector<ListedFile>& files = shared->out.files;
        files.resize(reading->entries.size());
        for (size_t i = 0; i < files.size(); ++i) {
            FileListEntry& entry = reading->entries[i];
            files[i].local = shared->dataPath + "/" + entry.path;
            files[i].path = std::move(entry.path);
            files[i].digest = std::move(entry.md5);
        }
    });
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.md5 = Md5OfText(*shared->text); });
    jobs.emplace_back([shared](const WorkerStop&) { shared->out.known = ReadKnownPaths(shared->localList, *shared->text); });
    co_await RunOnWorkers(std::move(jobs));
    co_return std::move(shared->out);
}

engine::Task<Survey> SurveyListedFiles(std::string dataPath, std::string app, std::vector<ListedFile> files,
                                       KnownPaths known) {
    struct Shared {
        std::string dataPath, app;
        KnownPaths known;
        Survey out;
        std::atomic<size_t> next{0};
    };
    auto shared = std::make_shared<Shared>();
    shared->dataPath = std::move(dataPath);
    shared->app = std::move(app);
    shared->known = std::move(known);
    shared->out.files = std::move(files);

    const size_t chunks = (shared->out.files.size() + kChunk - 1) / kChunk;
    const size_t workers = std::max<size_t>(1, std::min<size_t>({UsableCores(), Loom::maxThreads, chunks}));
    std::vector<WorkerJob> jobs;
    for (size_t job = 0; job < workers; ++job) {
        jobs.emplace_back([shared, first = job == 0](const WorkerStop& stop) {
            // One worker walks the folders for stray copies first, then joins the others.
            if (first) shared->out.unlistedCopies = FindUnlistedCopies(shared->dataPath, shared->app, shared->out.files, stop);
            std::vector<ListedFile>& all = shared->out.files;
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const size_t from = shared->next.fetch_add(kChunk, std::memory_order_relaxed);
                if (from >= all.size()) return;
                const size_t to = std::min(all.size(), from + kChunk);
                for (size_t i = from; i < to; ++i) LookUp(all[i], shared->known);
            }
        });
    }
    co_await RunOnWorkers(std::move(jobs));
    co_return std::move(shared->out);
}

} // namespace hub
