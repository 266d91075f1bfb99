#pragma once

#include "engine/base/Result.h"
#include "engine/base/Log.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// What a run did, told in one line at its end: what was extracted, what the update found,
// fetched and applied and from which server, why it failed when it did, an install's outcome,
// and how long each phase took.
//
// It learns this from the log records the run writes (the launch page and the updater say what
// they do in their lines) and from what the run loop tells it. Times are those of the log's
// clock, the game clock on a virtual run.
class RunReport {
public:
    // Files are named relative to `dataFolder`, the run's persistent data folder.
    explicit RunReport(std::string dataFolder);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // The run loop's facts, each with the time on the log's clock.
    void StoreOpened(const engine::Status& opened);
    void PlayButtonShown();
    void PlayPressed();
    void MainPageOpened();
    void InstallStarted(const std::string& app);
    void InstallEnded(bool succeeded);

    // "hubkit: summary: ..."
    std::string Summary() const;
    // The same facts as a JSON document (for `--summary-json`), with the summary line as "summary".
    std::string SummaryJson() const;
    // What `--strict` counts as a failure, each said in a few words; empty when there is none.
    std::vector<std::string> StrictFailures() const;

private:
    // A stretch of the run between two records (or loop facts).
    struct Phase {
        std::optional<int64_t> start, end;
        void Start(int64_t at) {
            if (!start) start = at;
        }
        void End(int64_t at) {
            if (start && !end) end = at;
        }
    };
    // What the updater did in one operation (the start-up update, or an install).
    struct UpdaterWork {
        std::vector<std::string> probes;  // the probe URLs, in order
        // What each probe that failed came to ("answered 404", "could not be reached (...)"),
        // by URL, in order.
        std::vector<std::pair<std::string, std::string>> probeOutcomes;
        std::string server;               // the server chosen
        std::string listFailed;           // a file list that could not be fetched
        std::string listOutcome;          // what its server said
        size_t listed = 0;                // files the last list named
        std::vector<size_t> toFetch;      // per check: the files found new or changed
        size_t fetched = 0;
        uint64_t fetchedBytes = 0;
        std::vector<std::string> fetchFailed;  // files that could not be fetched
        std::vector<std::string> errors;       // other errors of the updater, as logged
        std::string refused;                   // the first refusal of signed content ("refused URL: why")
        size_t applied = 0;                    // checks whose files were moved into place
        // Files brought up to date by a patch ("DeltaUpdate>> patched ..."): what their patches
        // cost, and what fetching them whole would have cost more.
        size_t patched = 0;
        uint64_t patchBytes = 0;
        uint64_t patchSaved = 0;
    };
    enum class UpdateEnd { None, Done, Failed, TimedOut };
    // What the updater did for one sub app after the start-up update, on a press in the app (an
    // install, an update check before entering it) or in the background.
    enum class Outcome { None, Running, Succeeded, Failed };
    struct AppWork {
        UpdaterWork work;
        Outcome install = Outcome::None;
        bool preCache = false;  // the install was the background pre-cache's
        Outcome update = Outcome::None;
    };
    // The code module's load at launch end, as LoadDll said it.
    struct ModuleLoad {
        std::string file;     // the "codeModule" setting
        std::string loaded;   // "MainApp 1.0.0" when it loaded
        std::string failure;  // why not, when it did not
        bool noneSet = false;
    };

    void OnRecord(const engine::LogRecord& record);
    static int64_t Now();
    std::string ExtractionPart() const;
    std::string UpdatePart() const;
    std::string InstallPart() const;
    std::string TimesPart() const;
    std::string ModulePart() const;
    std::vector<std::string> AppParts() const;
    void OnAnalyticsEvent(std::string_view line);
    static std::string WhyItFailed(const UpdaterWork& work);
    static std::string WhyNoServer(const UpdaterWork& work);

    mutable std::mutex mutex_;
    int listener_ = 0;
    std::string dataFolder_;

    std::vector<std::string> extracted_;  // built-in packages copied out
    uint64_t extractedBytes_ = 0;
    std::vector<std::string> extractionErrors_;
    Phase extraction_, update_, launchEnd_, play_, install_;

    bool updateChecked_ = false;  // the launch page came to its update step
    bool noNetwork_ = false;
    bool budgetSpentBeforeUpdate_ = false;
    bool timerStarted_ = false;
    UpdateEnd updateEnd_ = UpdateEnd::None;
    UpdaterWork startUpUpdate_;

    std::string installApp_;
    std::optional<bool> installSucceeded_;
    UpdaterWork installWork_;
    std::string lastInstallError_;

    std::optional<std::string> storeFailure_;

    std::map<std::string, AppWork> apps_;  // by sub app, in name order
    std::string currentApp_;               // the sub app the updater works for now, after the start-up
    ModuleLoad module_;
};

// "512 B", "1.5 kB", "3.2 MB"
std::string ByteCount(uint64_t bytes);

} // namespace tools
