#pragma once

#include "engine/base/Result.h"
#include "engine/routine/Routine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hub {

// How one owner installs a sub app with ContentClient::InstallSubApp: the foreground updater
// (DownloadNextAppZip) and the background pre-cache (BGDDownloadNextAppZip) run the same steps
// (server, statement, packages, unpacking, list, clean-up, events) and differ only in what this
// says.
struct SubAppInstall {
    std::string app;
    int32_t version = 0;
    std::string logPrefix;  // before the lines the install logs itself
    std::string preCache;   // the events' "pre_cache" parameter

    // Chooses the server; one that fails has reported already.
    std::function<engine::Task<engine::Status>()> chooseServer;
    // Reports a failed install (after the event "download_fail" where there is one).
    std::function<void()> fail;

    struct Package {
        std::string file;    // in the version folder and the data folder
        std::string target;  // the folder it is unpacked into
        bool frameBefore = false;
    };
    std::vector<Package> packages;
    // Fetches the `step`th of `total` packages to `local`, with its share of the progress.
    std::function<engine::Task<engine::Status>(std::string file, std::string local, int step, int total)> fetch;
    // Whether a transfer that failed counts as a failed download; otherwise only a package that
    // does not match its description does, and a failed transfer is only reported.
    bool failedTransferIsFailedDownload = true;

    bool frameAfterStart = false;  // a frame between the event "download_start" and the statement
    bool frameAfterList = false;   // a frame after the file list is written
    // The spent packages removed at the end, each with the frames that follow its removal.
    std::vector<std::pair<std::string, int>> spent;
    // The event's "download_time", in seconds, from the wall-clock times of the start and the end.
    int64_t (*elapsedSeconds)(int64_t startMs, int64_t endMs) = nullptr;

    // Reports the finished install; `then`, unless a report stopped the operation, follows it.
    std::function<void()> installed;
    std::function<void()> then;
};

} // namespace hub
