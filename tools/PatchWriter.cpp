#include "tools/PatchWriter.h"

#include "engine/platform/ByteBuffer.h"
#include "hub/base/ContentLayout.h"
#include "hub/update/DeltaPatch.h"
#include "hub/base/FileDigests.h"
#include "hub/update/PatchIndex.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace tools {
namespace {

using engine::Status;

// An earlier version folder of the app: its version number (from its name; -1 when it has none)
// and what its list names.
struct Earlier {
    int version = -1;
    fs::path folder;
    std::map<std::string, std::string> listed;  // path -> md5
};

int VersionOf(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(name);
}

void AddIfListed(const std::string& app, const fs::path& folder, std::vector<Earlier>& into) {
    auto text = engine::ByteBuffer::ReadFile((folder / hub::ContentLayout::FileListName(app)).string());
    if (!text) return;
    auto entries = hub::ContentLayout::ParseFileList(text->view());
    if (!entries) return;
    Earlier earlier;
    earlier.version = VersionOf(folder);
    earlier.folder = folder;
    for (auto& entry : *entries) earlier.listed[entry.path] = entry.md5;
    into.push_back(std::move(earlier));
}

// The version folders of a channel folder.
void AddChannel(const std::string& app, const fs::path& channel, const fs::path& skip, std::vector<Earlier>& into) {
    std::error_code ec;
    for (fs::directory_iterator it(channel, ec), end; !ec && it != end; it.increment(ec)) {
        // (Errors of their own: an entry that cannot be read, or a folder to pass over that does
        // not exist, ends nothing.)
        std::error_code entry;
        if (VersionOf(it->path()) < 0 || !it->is_directory(entry)) continue;
        if (fs::equivalent(it->path(), skip, entry)) continue;
        AddIfListed(app, it->path(), into);
    }
}

// The last `depth` earlier versions, latest first.
std::vector<Earlier> EarlierVersions(const std::string& app, const fs::path& versionFolder, const PatchOptions& options) {
    std::vector<Earlier> found;
    fs::path folder = versionFolder;
    if (!folder.has_filename()) folder = folder.parent_path();
    const fs::path channel = folder.parent_path();
    AddChannel(app, channel, folder, found);
    const fs::path platformAndChannel = channel.parent_path().filename() / channel.filename();
    if (!options.standsFor.empty())
        AddChannel(app, fs::path(options.standsFor) / platformAndChannel,
                   fs::path(options.standsFor) / platformAndChannel / folder.filename(), found);
    for (const auto& previous : options.previous) {
        std::error_code ec;
        if (fs::is_directory(fs::path(previous) / platformAndChannel, ec))
            AddChannel(app, fs::path(previous) / platformAndChannel, folder, found);
        else
            AddIfListed(app, previous, found);
    }
    std::stable_sort(found.begin(), found.end(), [](const Earlier& a, const Earlier& b) { return a.version > b.version; });
    if (found.size() > static_cast<size_t>(options.depth)) found.resize(static_cast<size_t>(options.depth));
    return found;
}

// One patch to try: from an earlier file to a listed one.
struct Job {
    const PatchTarget* target;
    std::string fromMd5;
    fs::path from;
    std::optional<std::string> patch;  // made, and worth it
};

} // namespace

engine::Result<WrittenPatches> PatchWriter::Write(const std::string& app, const std::vector<PatchTarget>& files,
                                                  const std::string& versionFolder, const PatchOptions& options,
                                                  const Writer& write, const Progress& onProgress) {
    WrittenPatches written;
    if (options.depth <= 0) return written;
    const std::vector<Earlier> earlier = EarlierVersions(app, versionFolder, options);
    if (earlier.empty()) return written;

    // Each earlier digest of a changed file once, from the latest version that holds it; a file
    // that is not what its list says there is passed over.
    std::vector<Job> jobs;
    std::vector<const PatchTarget*> changed;  // differs from, or is new since, an earlier version
    for (const PatchTarget& file : files) {
        std::set<std::string> seen{file.md5};
        bool differs = false;
        for (const Earlier& version : earlier) {
            auto listed = version.listed.find(file.path);
            differs = differs || listed == version.listed.end() || listed->second != file.md5;
            if (listed == version.listed.end() || !seen.insert(listed->second).second) continue;
            jobs.push_back({&file, listed->second, version.folder / file.path, std::nullopt});
        }
        if (differs) changed.push_back(&file);
    }

    // Patches are made on a few threads: each holds both files and zstd's tables for a window
    // over both.
    std::atomic<size_t> next{0}, done{0};
    std::mutex mutex;
    Status failed;
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Job& job = jobs[i];
            if (hub::Md5OfFile(job.from.string()).value_or("") == job.fromMd5) {
                hub::DeltaPatch::Settings settings{options.level, options.maxRatio};
                auto made = hub::DeltaPatch::Make(job.from.string(), job.target->source, settings);
                if (!made) {
                    std::lock_guard lock(mutex);
                    if (failed) failed = made.error();
                } else {
                    job.patch = std::move(*made);
                }
            }
            const size_t finished = ++done;
            std::lock_guard lock(mutex);
            if (onProgress) onProgress(double(finished) / double(jobs.size()));
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < jobs.size(); ++t) pool.emplace_back(run);
    run();
    for (auto& thread : pool) thread.join();
    if (!failed) return failed.error();

    hub::PatchIndex index;
    index.app = app;
    std::error_code ec;
    for (const Job& job : jobs) {
        if (!job.patch) continue;
        const std::string name = hub::PatchIndex::PatchName(app, job.fromMd5, job.target->md5);
        const fs::path target = fs::path(versionFolder) / name;
        fs::create_directories(target.parent_path(), ec);
        if (auto put = write(target.string(), *job.patch); !put) return put.error();
        const hub::SignedItem item{hub::Sha256Of(*job.patch), static_cast<int64_t>(job.patch->size())};
        auto& entry = index.files[job.target->path];
        entry.md5 = job.target->md5;
        entry.size = static_cast<int64_t>(job.target->size);
        entry.from[job.fromMd5] = {item.sha256, item.size};
        written.items[name] = item;
        ++written.patches;
        written.patchBytes += job.patch->size();
    }
    // A changed file without a patch is listed with its size alone: a hub choosing between a sub
    // app's changed files and its package counts what the files fetched whole cost.
    for (const PatchTarget* file : changed) {
        auto& entry = index.files[file->path];
        entry.md5 = file->md5;
        entry.size = static_cast<int64_t>(file->size);
    }
    // The index goes even when no file gained a patch, so one left by an earlier publish of this
    // version folder offers nothing that is no longer so.
    const std::string text = index.Json();
    if (auto put = write((fs::path(versionFolder) / hub::PatchIndex::FileName(app)).string(), text); !put)
        return put.error();
    written.items[hub::PatchIndex::FileName(app)] = {hub::Sha256Of(text), static_cast<int64_t>(text.size())};
    return written;
}

} // namespace tools
