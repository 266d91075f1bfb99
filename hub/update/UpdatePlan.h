#pragma once

#include "hub/update/UpdateCheck.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hub {

// What a resource update does with one listed file, decided from how the update check found it.
enum class FileAction {
    Unchanged,      // the file on the device is the listed one
    Arrived,        // a complete "_" copy from an earlier run is here: only moved into place
    FetchMissing,   // not on the device
    FetchUnknown,   // on the device, but the local list does not name it
    FetchOverCopy,  // a copy is here that is not the listed file (cut short, or another one)
    FetchChanged,   // the file on the device has another digest than the listed one
};

// The decision for one file; nothing is read, the check has done that.
FileAction DecideFile(const ListedFile& file);

// A resource update's plan: which files are fetched and which "_" copies are moved into place,
// both in list order. The entries point into the pieces it was made from, which must outlive it.
struct UpdatePlan {
    struct Fetch {
        const ListedFile* file;
        FileAction why;
    };
    std::vector<Fetch> fetch;
    // Every file whose "_" copy is moved into place once the fetches are done: the fetched ones
    // and those that had arrived, in list order (the order of the renames).
    std::vector<std::string> apply;
    size_t unchanged = 0;
};

UpdatePlan PlanUpdate(const ListedPieces& files);

} // namespace hub
