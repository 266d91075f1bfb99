#include "hub/update/AppUpdateAndDownloader.h"

namespace hub {

void AppUpdateAndDownloader::InitGame() {
    ReportProgress(1.0f);
    ReportComplete("mainapp");
}

void AppUpdateAndDownloader::InitSubApp() {
    ReportProgress(1.0f);
    ReportComplete("AllSubApp");
}

void AppUpdateAndDownloader::UpdateGame(const std::string&, int) { ReportNoUpdate(); }

void AppUpdateAndDownloader::CancelDownload() {}

void AppUpdateAndDownloader::ClearCallbacks() {
    OnProgress = nullptr;
    OnComplete = nullptr;
    OnFail = nullptr;
    OnNoUpdate = nullptr;
}

// Each report copies the slot first: a handler commonly clears or replaces the slots it runs from.
void AppUpdateAndDownloader::ReportProgress(float value) {
    if (auto slot = OnProgress) slot(value);
}

void AppUpdateAndDownloader::ReportComplete(const std::string& name) {
    if (auto slot = OnComplete) slot(name);
}

void AppUpdateAndDownloader::ReportFail(const std::string& reason) {
    if (auto slot = OnFail) slot(reason);
}

void AppUpdateAndDownloader::ReportNoUpdate() {
    if (auto slot = OnNoUpdate) slot();
}

} // namespace hub
