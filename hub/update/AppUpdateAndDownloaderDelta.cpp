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
#include "hub/base/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"

#include <algorithm>
#include <atomic>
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

void FallBack(const std::string& path, const std::string& why) {
    engine::Log::Warning(std::string(kLog) + path + ": " + why + "; fetching it whole");
}

} // namespace

engine::Task<> AppUpdateAndDownloader::PatchChangedFiles(std::string app, std::shared_ptr<DeltaRun> run) {
    if (run->candidates.empty()) co_return;

    // With a statement in force, a folder offers patches only when its statement names the index.
    const std::string indexName = PatchIndex::FileName(app);
    int64_t limit = PatchIndex::kMaxBytes;
    if (_statement) {
        auto named = _statement->patches.find(indexName);
        if (named == _statement->patches.end()) co_return;
        limit = named->second.size;
    }
    engine::Result<std::string> text = co_await FetchText(PackageUrl(indexName), limit);
    if (text && _statement) {
        if (engine::Status matches = CheckSigned(indexName, *text, _statement->patches.at(indexName)); !matches) {
            engine::Log::Error("trust: refused " + matches.message() + "; the files are fetched whole");
            co_return;
        }
    }
    if (!text) {
        engine::Log::Info(std::string(kLog) + "no patches for " + app + ": " + text.message());
        co_return;
    }
    engine::Result<PatchIndex> index = PatchIndex::Parse(*text);
    if (index && index->app != app) index = engine::Fail("it is the index of " + index->app, engine::ErrorKind::Invalid);
    if (!index) {
        engine::Log::Warning(std::string(kLog) + indexName + " refused: " + index.message() + "; the files are fetched whole");
        co_return;
    }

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
        if (_statement) {
            auto named = _statement->patches.find(job.name);
            if (named == _statement->patches.end() || named->second.sha256 != job.patch.sha256 ||
                named->second.size != job.patch.size || job.targetSize != file.signedSize) {
                FallBack(file.path, "its patch is not the one the statement names");
                continue;
            }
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
