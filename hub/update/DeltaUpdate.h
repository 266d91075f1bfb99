#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace hub {

class DownloadAsset;
struct SignedItem;
struct UpdatePlan;

// A changed file of a resource update that a patch may bring up to date: the device holds the
// version `fromMd5` at `local`, and the list names `toMd5`.
struct DeltaCandidate {
    std::shared_ptr<DownloadAsset> asset;  // its full download, which a patch that works replaces
    std::string path;                      // as listed
    std::string local;                     // data folder + "/" + path
    std::string fromMd5;
    std::string toMd5;
    int64_t signedSize = -1;  // with a statement in force: the file's signed size
};

// The files `plan` fetches as candidates without their downloads (what choosing between the
// files and the package needs): the device's version where it is known, the signed size where a
// statement is in force (`signedItems`, by local path).
std::vector<DeltaCandidate> ChangedFilesOf(const UpdatePlan& plan,
                                           const std::unordered_map<std::string, SignedItem>& signedItems);

// The patching of one run (AppUpdateAndDownloader::PatchChangedFiles): the candidates it is
// given, and what became of them. A patched file's "_" copy is in place and has its listed md5;
// the rest are fetched whole as before.
struct DeltaRun {
    std::vector<DeltaCandidate> candidates;
    std::set<std::shared_ptr<DownloadAsset>> patched;
    int64_t patchBytes = 0;  // what the patches cost
    int64_t fileBytes = 0;   // what the patched files would have cost whole
};

} // namespace hub
