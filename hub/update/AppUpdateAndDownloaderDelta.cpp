// Delta updates: a changed file whose version on the device the server's patch index offers a
// patch from is brought up to date by that patch, a small fraction of the file, instead of the
// whole file. A patch is fetched beside the file under a temporary name, applied on a worker into
// another temporary file, checked against the listed md5 (and its signed digest and size, with a
// statement in force), and only then renamed to the file's "_" copy, which the update moves into
// place with the others. Anything that goes wrong on the way (no index, an index or patch that
// does not read or match, a patch that does not apply or makes another file) costs only the
// patch: the file is fetched whole in the same run. A kill at any point leaves temporary files,
// which the next start removes, and never a "_" copy that is not the listed file.

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/DownloadQueue.h"
#include "hub/net/FileFetch.h"
#include "hub/trust/ContentStatement.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/DeltaPatch.h"
#include "hub/update/DeltaUpdate.h"
#include "hub/update/PatchIndex.h"
#include "hub/update/UpdateCheck.h"
#include "hub/update/UpdatePlan.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <unistd.h>

namespace hub {
namespace {

constexpr const char* kLog = "DeltaUpdate>> ";

// A name beside `path` of the form the start's clean-up knows as an earlier process's leftover.
std::string TemporaryName(const std::string& path, const char* kind) {
    static std::atomic<unsigned> counter{0};
    return path + kind + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// What a worker makes of one patch.
struct Applied {
    engine::Result<std::string> md5 = engine::Fail("not applied");
};

// One patch to fetch and apply.
struct PatchJob {
    const DeltaCandidate* file = nullptr;
    std::string name;  // in the version folder
    PatchIndex::Patch patch;
    int64_t targetSize = 0;
    std::string patchFile;  // the fetched patch
    std::string outFile;    // what applying it makes
    std::shared_ptr<FileFetch> fetch;
    engine::Status fetched;
    std::shared_ptr<Applied> applied;
};

// Removes a job's temporary files however the patching ends, a stop included.
struct TemporaryFiles {
    std::vector<PatchJob>* jobs;
    ~TemporaryFiles() {
        for (const PatchJob& job : *jobs) {
            if (job.fetch) job.fetch->Dispose();
            (void)UpdateFiles::RemoveFile(job.patchFile);
            (void)UpdateFiles::RemoveFile(job.outFile);
        }
    }
};

// Whether the statement names the patch of `file` as the index lists it, for the file it signs.
bool SignedAsListed(const ContentStatement& statement, const std::string& app, const DeltaCandidate& file,
                    const PatchIndex::Patch& patch, int64_t targetSize) {
    auto named = statement.patches.find(PatchIndex::PatchName(app, file.fromMd5, file.toMd5));
    return named != statement.patches.end() && named->second.sha256 == patch.sha256 && named->second.size == patch.size &&
           targetSize == file.signedSize;
}

void FallBack(const std::string& path, const std::string& why) {
    engine::Log::Warning(std::string(kLog) + path + ": " + why + "; fetching it whole");
}

} // namespace

std::vector<DeltaCandidate> ChangedFilesOf(const UpdatePlan& plan,
                                           const std::unordered_map<std::string, SignedItem>& signedItems) {
    std::vector<DeltaCandidate> changed;
    changed.reserve(plan.fetch.size());
    for (const UpdatePlan::Fetch& fetch : plan.fetch) {
        const ListedFile& entry = *fetch.file;
        auto item = signedItems.find(entry.local);
        changed.push_back({nullptr, entry.path, entry.local, entry.hashed, entry.digest,
                           item != signedItems.end() ? item->second.size : -1});
    }
    return changed;
}

engine::Task<engine::Result<PatchIndex>> AppUpdateAndDownloader::ReadPatchIndex(std::string app) {
    const std::string indexName = PatchIndex::FileName(app);
    const std::string url = PackageUrl(indexName);
    std::optional<std::pair<std::string, std::string>> read = std::exchange(readIndex_, std::nullopt);

    // With a statement in force, a folder offers patches only when its statement names the index.
    int64_t limit = PatchIndex::kMaxBytes;
    if (_statement) {
        auto named = _statement->patches.find(indexName);
        if (named == _statement->patches.end())
            co_return engine::Fail("the signed statement names no patch index", engine::ErrorKind::NotFound);
        limit = named->second.size;
    }
    engine::Result<std::string> text = engine::Fail("not fetched");
    if (read && read->first == url)
        text = std::move(read->second);
    else
        text = co_await FetchText(url, limit);
    // A text read earlier is checked against the statement in force now, like a fetched one.
    if (text && _statement) {
        if (engine::Status matches = CheckSigned(indexName, *text, _statement->patches.at(indexName)); !matches) {
            engine::Log::Error("trust: refused " + matches.message() + "; the files are fetched whole");
            co_return matches.error();
        }
    }
    if (!text) {
        engine::Log::Info(std::string(kLog) + "no patches for " + app + ": " + text.message());
        co_return text.error();
    }
    engine::Result<PatchIndex> index = PatchIndex::Parse(*text);
    if (index && index->app != app) index = engine::Fail("it is the index of " + index->app, engine::ErrorKind::Invalid);
    if (!index) {
        engine::Log::Warning(std::string(kLog) + indexName + " refused: " + index.message() + "; the files are fetched whole");
        co_return index;
    }
    read = {url, std::move(*text)};
    readIndex_ = std::move(read);
    co_return index;
}

engine::Task<bool> AppUpdateAndDownloader::FilesCostLessThanPackage(std::string app, std::vector<DeltaCandidate> changed) {
    engine::Result<PatchIndex> index = co_await ReadPatchIndex(app);
    // The text is kept for the patching only when the files are taken.
    std::optional<std::pair<std::string, std::string>> read = std::exchange(readIndex_, std::nullopt);
    if (!index) co_return false;

    int64_t files = 0;
    size_t patches = 0;
    for (const DeltaCandidate& file : changed) {
        auto target = index->files.find(file.path);
        const bool current = target != index->files.end() && target->second.md5 == file.toMd5;
        if (current && !file.fromMd5.empty()) {
            auto patch = target->second.from.find(file.fromMd5);
            if (patch != target->second.from.end() && patch->second.size < target->second.size &&
                (!_statement || SignedAsListed(*_statement, app, file, patch->second, target->second.size))) {
                files += patch->second.size;
                ++patches;
                continue;
            }
        }
        // A file fetched whole costs its signed size, else the size the index lists for it.
        const int64_t whole = file.signedSize >= 0 ? file.signedSize : current ? target->second.size : -1;
        if (whole < 0) {
            engine::Log::Info(std::string(kLog) + app + ": the size of " + file.path +
                              " is not known; the package is fetched");
            co_return false;
        }
        files += whole;
    }
    if (patches == 0) co_return false;

    // The package's signed size, else the one its description gives.
    const std::string package = ContentLayout::PackageName(app);
    int64_t packageSize = -1;
    if (_statement) {
        if (auto item = SignedItemFor(package, true)) packageSize = item->size;
    } else {
        auto described = co_await CheckZipFileMeta(_currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + package));
        if (described) packageSize = described->size;
    }
    // A package that cannot be checked could not be installed either.
    const bool byFiles = packageSize < 0 || files < packageSize;
    engine::Log::Info(std::string(kLog) + app + ": " + std::to_string(changed.size()) + " changed files cost " +
                      std::to_string(files) + " B with " + std::to_string(patches) + " patches, the package " +
                      (packageSize < 0 ? std::string("cannot be checked") : std::to_string(packageSize) + " B") +
                      (byFiles ? "; fetching the files" : "; fetching the package"));
    if (byFiles) readIndex_ = std::move(read);
    co_return byFiles;
}

engine::Task<> AppUpdateAndDownloader::PatchChangedFiles(std::string app, std::shared_ptr<DeltaRun> run) {
    if (run->candidates.empty()) co_return;
    engine::Result<PatchIndex> index = co_await ReadPatchIndex(app);
    readIndex_.reset();
    if (!index) co_return;

    std::vector<PatchJob> jobs;
    jobs.reserve(run->candidates.size());
    for (const DeltaCandidate& file : run->candidates) {
        auto target = index->files.find(file.path);
        if (target == index->files.end() || target->second.md5 != file.toMd5) continue;
        auto patch = target->second.from.find(file.fromMd5);
        if (patch == target->second.from.end()) continue;
        PatchJob job;
        job.file = &file;
        job.name = PatchIndex::PatchName(app, file.fromMd5, file.toMd5);
        job.patch = patch->second;
        job.targetSize = target->second.size;
        if (_statement && !SignedAsListed(*_statement, app, file, job.patch, job.targetSize)) {
            FallBack(file.path, "its patch is not the one the statement names");
            continue;
        }
        if (job.patch.size >= job.targetSize) continue;  // it would save nothing
        job.patchFile = TemporaryName(file.local, "_.patch");
        job.outFile = TemporaryName(file.local, "_");
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) co_return;
    TemporaryFiles cleanUp{&jobs};

    // The patches come over as many transfers at once as the queue's files would, each stopped
    // at its listed size.
    const size_t atOnce = static_cast<size_t>(std::max(1, OperatorSettings::Get().downloadsAtOnce));
    size_t next = 0, running = 0, settled = 0;
    while (settled < jobs.size()) {
        for (; next < jobs.size() && running < atOnce; ++next, ++running) {
            FileFetch::Resume resume;
            resume.maxSize = jobs[next].patch.size;
            jobs[next].fetch = std::make_shared<FileFetch>(PackageUrl(jobs[next].name), jobs[next].patchFile, resume, kLog);
        }
        co_await engine::NextFrame();
        for (size_t i = 0; i < next; ++i) {
            PatchJob& job = jobs[i];
            if (!job.fetch || job.fetch->keepWaiting()) continue;
            job.fetched = job.fetch->status();
            job.fetch->Dispose();
            job.fetch.reset();
            --running;
            ++settled;
        }
    }

    // Each patch is checked and applied on a worker: the earlier file is mapped or read, the
    // result decoded straight into its temporary file. The workers hold what they work on, so a
    // run stopped meanwhile leaves them nothing to reach that is gone.
    std::vector<WorkerJob> work;
    for (PatchJob& job : jobs) {
        if (!job.fetched) continue;
        job.applied = std::make_shared<Applied>();
        work.push_back([applied = job.applied, old = job.file->local, patchFile = job.patchFile, outFile = job.outFile,
                        patch = job.patch, size = job.targetSize](const WorkerStop& stop) {
            if (stop) return;
            auto got = Sha256OfFile(patchFile);
            if (!got)
                applied->md5 = got.error();
            else if (got->size != patch.size || got->sha256 != patch.sha256)
                applied->md5 = engine::Fail("the patch does not match its listed sha256 and size", engine::ErrorKind::Invalid);
            else
                applied->md5 = DeltaPatch::Apply(old, patchFile, outFile, size);
        });
    }
    co_await RunOnWorkers(std::move(work));

    for (PatchJob& job : jobs) {
        const DeltaCandidate& file = *job.file;
        if (!job.fetched) {
            FallBack(file.path, "its patch did not arrive: " + job.fetched.message());
            continue;
        }
        const engine::Result<std::string>& md5 = job.applied->md5;
        if (!md5) {
            FallBack(file.path, md5.message());
            continue;
        }
        if (*md5 != file.toMd5) {
            FallBack(file.path, "the patched file has the md5 " + *md5 + ", not " + file.toMd5);
            continue;
        }
        if (auto placed = UpdateFiles::Replace(job.outFile, file.local + "_"); !placed) {
            FallBack(file.path, placed.message());
            continue;
        }
        run->patched.insert(file.asset);
        run->patchBytes += job.patch.size;
        run->fileBytes += job.targetSize;
        engine::Log::Info(std::string(kLog) + "patched " + file.path + ": " + std::to_string(job.patch.size) +
                          " B instead of " + std::to_string(job.targetSize) + " B");
    }
}

} // namespace hub
