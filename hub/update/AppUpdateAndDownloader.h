#pragma once

#include "hub/core/Manager.h"

#include <functional>
#include <string>

namespace hub {

// The foreground updater: first-run extraction, the main app's resource update and sub-app
// installs. Callers set the callback slots they need before starting an operation and clear them
// in their handlers; one operation runs at a time.
//
// This build carries the start-up contract only: extraction and the update report completion and
// "nothing new" at once, so the launch page runs through to its play button.
class AppUpdateAndDownloader : public Manager<AppUpdateAndDownloader> {
public:
    static constexpr const char* ObjectName = "[AppUpdateAndDownloader]";

    std::function<void(float)> OnProgress;
    std::function<void(const std::string&)> OnComplete;
    std::function<void(const std::string&)> OnFail;
    std::function<void()> OnNoUpdate;

    // Extracts the main app's built-in packages on first run; completes with "mainapp".
    virtual void InitGame();
    // Extracts the built-in sub apps' packages; completes with "AllSubApp".
    virtual void InitSubApp();
    // Brings an app's files up to date; a version <= 0 selects the configured wrapVersion.
    virtual void UpdateGame(const std::string& app, int version);
    virtual void CancelDownload();

    void ClearCallbacks();

protected:
    void ReportProgress(float value);
    void ReportComplete(const std::string& name);
    void ReportFail(const std::string& reason);
    void ReportNoUpdate();
};

} // namespace hub
