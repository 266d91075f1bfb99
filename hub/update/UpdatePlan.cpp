#include "hub/update/UpdatePlan.h"

namespace hub {

FileAction DecideFile(const ListedFile& file) {
    // A copy that arrived whole in an earlier run has arrived, whatever the state of the file it
    // is to replace.
    if (file.copy && file.copyDigest == file.digest) return FileAction::Arrived;
    if (!file.exists) return FileAction::FetchMissing;
    if (!file.known) return FileAction::FetchUnknown;
    if (file.copyExists) return FileAction::FetchOverCopy;
    if (file.hashed != file.digest) return FileAction::FetchChanged;
    return FileAction::Unchanged;
}

UpdatePlan PlanUpdate(const ListedPieces& files) {
    UpdatePlan plan;
    for (const auto& piece : files)
        for (const ListedFile& file : piece) {
            const FileAction action = DecideFile(file);
            if (action == FileAction::Unchanged) {
                ++plan.unchanged;
                continue;
            }
            if (action != FileAction::Arrived) plan.fetch.push_back({&file, action});
            plan.apply.push_back(file.local);
        }
    return plan;
}

} // namespace hub
