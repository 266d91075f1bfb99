/*
 * Turns the log of a run into a one-line summary, a JSON document and a list of strict failures. A
 * log listener hands each record to OnRecord, which recognises it by its wording and books it to
 * the start-up update, the run loop's install or a sub app, depending on which phase the run is
 * in. The run loop adds its own facts through the other calls, such as InstallStarted before
 * InstallEnded. Both sides write the same fields under one mutex, and the reporting methods read
 * them under it, putting the causes of failures into words only then.
 */
#include "tools/RunReport.h"

#include "hub/launch/LoadDll.h"
#include "hub/update/ContentClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace tools {
namespace {

// The lines this report reads, as the launch page and the updater write them.
constexpr std::string_view kCopyStart = "CopyFile:start--> ";
constexpr std::string_view kSubExtractionDone = "Copy Sub Finish";
constexpr std::string_view kTimerStarted = "^^^Start Timer ";
constexpr std::string_view kUpdateStep = "AddNetworkCheckCallBack";
constexpr std::string_view kNoNetwork = "Network is not OK";
constexpr std::string_view kProbe = "CheckURL:";
constexpr std::string_view kServerChosen = "Download From:";
constexpr std::string_view kListFailed = "AppUpdateAndDownload>> 更新失败:";
constexpr std::string_view kListText = "downloadHandler...";
constexpr std::string_view kToFetch = "updateFiles.Count--";
constexpr std::string_view kFetched = "DownloadSingleFiles>> success:";
constexpr std::string_view kPatched = "DeltaUpdate>> patched ";
constexpr std::string_view kFetchFailed = "DownloadSingleFiles>> error:";
constexpr std::string_view kApplied = "OnComplete ";
constexpr std::string_view kUpdateDone = "MainAppLauch 更新完成";
constexpr std::string_view kUpdateFailed = "MainAppLauch 更新失败";
constexpr std::string_view kTimeUp = "^^^timer up";
constexpr std::string_view kLaunchEnd = "^^^Stop Timer";
constexpr std::string_view kUpdaterPrefix = "AppUpdateAndDownload>> ";
constexpr std::string_view kModuleLoaded = "LoadDll: loaded the code module \"";
constexpr std::string_view kModuleNotLoaded = "LoadDll: the code module \"";
constexpr std::string_view kNoModule = "LoadDll: the app sets no code module";
constexpr std::string_view kEvent = "send to firebase,event = Event:";
constexpr std::string_view kTrustRefused = "trust: refused ";
constexpr std::string_view kProbeSuffix = ".zip.txt";

// A text shorter than the prefix is no match: substr cuts at the end of the text, so the
// comparison is merely unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text must already be known to start with the prefix. Nothing is compared here, and substr
// throws when the text is shorter than the prefix.
std::string After(std::string_view text, std::string_view prefix) { return std::string(text.substr(prefix.size())); }

// The size on disk at the moment of the call, or 0 when it cannot be read, so a missing file adds
// nothing to a byte total.
uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// One decimal is kept: 1340 ms gives "1.3 s".
std::string Seconds(int64_t ms) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buffer;
}

// "a", "a and b", "a, b and c"
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

// Only a count of exactly 1 takes the singular, so 0 reads "0 files".
std::string Plural(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "URL: status 404" or "URL: no answer: ... : Couldn't connect to server", as the updater words
// a failed request, into the URL and a few words on the outcome.
std::optional<std::pair<std::string, std::string>> RequestOutcome(std::string_view text) {
    // The two markers split the text into the URL before them and the outcome after them. With
    // neither present the result is nullopt, and the callers then record no outcome.
    constexpr std::string_view kStatus = ": status ";
    constexpr std::string_view kNoAnswer = ": no answer: ";
    if (size_t at = text.find(kStatus); at != std::string_view::npos)
        return std::pair{std::string(text.substr(0, at)), "answered " + std::string(text.substr(at + kStatus.size()))};
    if (size_t at = text.find(kNoAnswer); at != std::string_view::npos) {
        // libcurl's own words come last; what precedes them names the address, which differs
        // from server to server.
        std::string_view why = text.substr(at + kNoAnswer.size());
        // "Failed to connect to h port 80: Couldn't connect to server" becomes "Couldn't connect
        // to server". Dropping the address lets WhyNoServer see that two servers failed in the
        // same way.
        if (size_t last = why.rfind(": "); last != std::string_view::npos) why = why.substr(last + 2);
        return std::pair{std::string(text.substr(0, at)), "could not be reached (" + std::string(why) + ")"};
    }
    return std::nullopt;
}

// The app a probe is for: the server is probed for the app's package description, "<app>.zip.txt".
std::string ProbedApp(std::string_view url) {
    // The query goes first, so that the suffix is at the end of the text and a slash inside the
    // query is not taken for the last one of the path. "x/level1.zip.txt?t=5" gives "level1".
    url = url.substr(0, url.find('?'));
    std::string_view file = url.substr(url.rfind('/') + 1);
    // The size test also turns away a bare ".zip.txt", which would name an empty app, and keeps
    // the subtraction after it from wrapping below zero.
    if (file.size() <= kProbeSuffix.size() || file.substr(file.size() - kProbeSuffix.size()) != kProbeSuffix) return "";
    return std::string(file.substr(0, file.size() - kProbeSuffix.size()));
}

// The value of "(name:value)" in an analytics line; "" when it has none.
std::string EventParameter(std::string_view line, std::string_view name) {
    // The bracket and the colon are part of the key, so that "id" does not match inside
    // "(sub_app_id:level1)".
    std::string key = "(" + std::string(name) + ":";
    size_t at = line.find(key);
    if (at == std::string_view::npos) return "";
    size_t end = line.find(')', at);
    // The value runs to the next closing bracket, or to the end of the line when there is none.
    return std::string(line.substr(at + key.size(), end == std::string_view::npos ? end : end - at - key.size()));
}

// A downloaded copy is named after its file with "_" added.
std::string WithoutCopyMark(std::string path) {
    if (!path.empty() && path.back() == '_') path.pop_back();
    return path;
}

} // namespace

// ", patched N (X), patches saved Y" for the files patches brought up to date; empty without.
template <class Work>
std::string PatchedPart(const Work& work) {
    // This is a template because UpdaterWork is a private type of RunReport: a free function may
    // not name it, but can have it deduced. The text starts with ", " so that callers can append
    // it to a sentence as it is.
    if (work.patched == 0) return {};
    return ", patched " + std::to_string(work.patched) + " (" + ByteCount(work.patchBytes) + "), patches saved " +
           ByteCount(work.patchSaved);
}

// Units are decimal, so 999 stays "999 B" and 1500 becomes "1.5 kB". The unit is chosen before
// rounding, which is why 999999 reads "1000.0 kB" and not "1.0 MB".
std::string ByteCount(uint64_t bytes) {
    char buffer[32];
    if (bytes < 1000) return std::to_string(bytes) + " B";
    if (bytes < 1000 * 1000)
        std::snprintf(buffer, sizeof buffer, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000ull * 1000 * 1000)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return buffer;
}

// The slash added here makes dataFolder_ a prefix that ends at a folder border: "data/" matches
// "data/a.png" but not "database/a.png". It is cut off whole from the names of files that failed,
// so the folder is to be passed without a slash of its own.
RunReport::RunReport(std::string dataFolder) : dataFolder_(std::move(dataFolder) + "/") {
    listener_ = engine::Log::AddRecordListener([this](const engine::LogRecord& record) { OnRecord(record); });
}

// The listener holds a pointer to this object, so it has to be removed before the members it
// writes to are destroyed.
RunReport::~RunReport() { engine::Log::RemoveListener(listener_); }

// Reads the time from a freshly stamped record, the same field OnRecord uses. Loop facts and log
// records can therefore bound one phase together: launchEnd_ is opened by a record and closed by
// PlayButtonShown.
int64_t RunReport::Now() { return engine::Log::Stamp(engine::LogType::Info, "", "").sinceStartMs; }

// Books one log record. It first settles whose work the record belongs to, then goes through a
// chain of tests on the wording in which the first match takes the record. A line that matches
// none changes little more than the last install error.
void RunReport::OnRecord(const engine::LogRecord& record) {
    std::string_view line = record.message;
    int64_t at = record.sinceStartMs;
    std::lock_guard lock(mutex_);
    // True between InstallStarted and InstallEnded. During that time the updater's lines go to
    // installWork_, whatever app was current before.
    bool installing = install_.start && !install_.end;
    // After the start-up update, each probe names the sub app the updater works for next.
    bool afterStartUp = launchEnd_.start.has_value();
    // This has to come before the work is chosen, so that the probe itself is already booked to
    // the app it names. Warnings are left out because they tell how a probe went and do not begin
    // a new one.
    if (!installing && afterStartUp && StartsWith(line, kProbe) && record.type != engine::LogType::Warning)
        if (std::string app = ProbedApp(line.substr(kProbe.size())); !app.empty()) currentApp_ = app;
    // The lookup creates the app's entry when there is none yet, so apps_ can hold entries with
    // nothing to tell, which the reports skip. The reference stays valid if OnAnalyticsEvent adds
    // another app later, since a std::map does not move its elements.
    UpdaterWork& work = installing                              ? installWork_
                        : afterStartUp && !currentApp_.empty() ? apps_[currentApp_].work
                                                               : startUpUpdate_;
    bool isError = record.type == engine::LogType::Error || record.type == engine::LogType::Exception;
    // Each error replaces the one before, whatever part of the program logged it. InstallPart
    // gives this text as the reason once a server had been chosen.
    if (installing && isError) lastInstallError_ = record.message;

    // Extraction of the built-in packages, from the start to the end of the sub apps'.
    extraction_.Start(0);
    // The order of the branches matters. The probe warnings are picked out before the plain
    // probes, and kListFailed, which itself begins with kUpdaterPrefix, is tested before the
    // general branch for the updater's errors.
    if (StartsWith(line, kCopyStart)) {
        std::string source = After(line, kCopyStart);
        extracted_.push_back(fs::path(source).filename().string());
        extractedBytes_ += SizeOf(source);
    } else if (isError && !extraction_.end &&
               (StartsWith(line, "####ZIP:") || StartsWith(line, "####Extract:") || StartsWith(line, "CopyFile:"))) {
        // Errors with these prefixes count against the built-in packages only until the extraction
        // has ended.
        extractionErrors_.push_back(record.message);
    } else if (line == kSubExtractionDone) {
        extraction_.End(at);
    } else if (StartsWith(line, kTimerStarted)) {
        timerStarted_ = true;
    } else if (line == kUpdateStep) {
        updateChecked_ = true;
        update_.Start(at);
    } else if (line == kNoNetwork) {
        noNetwork_ = true;
    } else if (StartsWith(line, kProbe) && record.type == engine::LogType::Warning) {
        // The updater follows a probe that failed with what came of it.
        if (auto outcome = RequestOutcome(line.substr(kProbe.size()))) work.probeOutcomes.push_back(*outcome);
    } else if (StartsWith(line, kProbe)) {
        // Repeated probes are all kept, since WhyNoServer gives their number. It also compares
        // these URLs for equality with the ones RequestOutcome cuts out of the warnings, so they
        // must stay as logged.
        work.probes.push_back(After(line, kProbe));
    } else if (StartsWith(line, kServerChosen)) {
        work.server = After(line, kServerChosen);
    } else if (StartsWith(line, kListFailed)) {
        // Besides naming the list in the report, this text is the key by which a later warning is
        // recognised as the reason for the failure, so this line has to arrive before that
        // warning.
        work.listFailed = After(line, kListFailed);
    } else if (StartsWith(line, kListText)) {
        // The count starts again with each list, so it describes the latest one and not a sum.
        work.listed = 0;
        std::string_view list = line.substr(kListText.size());
        for (size_t at2 = 0; at2 < list.size();) {
            size_t end = list.find('\n', at2);
            if (end == std::string_view::npos) end = list.size();
            // Only lines with a "|" count as files, which passes over blank lines and other text:
            // "a|1\nb|2\n" gives 2.
            if (list.substr(at2, end - at2).find('|') != std::string_view::npos) ++work.listed;
            at2 = end + 1;
        }
    } else if (StartsWith(line, kToFetch)) {
        // Each check adds its own number, so both the first and the last check can be reported.
        // Text without a number reads as 0, that is, nothing to fetch.
        work.toFetch.push_back(std::strtoull(After(line, kToFetch).c_str(), nullptr, 10));
        // A sub app's check that finds nothing to fetch ends there, without a line of its own.
        if (!installing && afterStartUp && !currentApp_.empty() && work.toFetch.back() == 0)
            apps_[currentApp_].update = Outcome::Succeeded;
    } else if (StartsWith(line, kFetched)) {
        ++work.fetched;
        // The size is read from disk while the record is handled, so a file that is no longer at
        // the logged path is counted but adds no bytes.
        work.fetchedBytes += SizeOf(After(line, kFetched));
    } else if (StartsWith(line, kPatched)) {
        // "... patched PATH: N B instead of M B"
        const size_t colon = line.rfind(": ");
        // The numbers are looked for from the end of the line, so a ": " inside the path does no
        // harm, and strtoull stops at the " B". With "a.png: 200 B instead of 1500 B" the patch is
        // 200, the whole file 1500 and the saving 1300.
        const uint64_t patch = colon == std::string_view::npos ? 0 : std::strtoull(std::string(line.substr(colon + 2)).c_str(), nullptr, 10);
        const size_t instead = line.rfind("instead of ");
        const uint64_t whole = instead == std::string_view::npos ? 0 : std::strtoull(std::string(line.substr(instead + 11)).c_str(), nullptr, 10);
        ++work.patched;
        work.patchBytes += patch;
        // The values are unsigned, so a patch as large as the file or larger, or a line without
        // the second number, must count as no saving instead of wrapping round to a huge one.
        work.patchSaved += whole > patch ? whole - patch : 0;
    } else if (StartsWith(line, kFetchFailed)) {
        // With the data folder "data", the logged "data/level1/a.png_" is reported as
        // "level1/a.png".
        std::string file = WithoutCopyMark(After(line, kFetchFailed));
        if (StartsWith(file, dataFolder_)) file.erase(0, dataFolder_.size());
        work.fetchFailed.push_back(file);
    } else if (StartsWith(line, kApplied)) {
        ++work.applied;
        if (!installing && afterStartUp && After(line, kApplied) == currentApp_ && !currentApp_.empty())
            apps_[currentApp_].update = Outcome::Succeeded;
    } else if (StartsWith(line, kEvent)) {
        // An install the run loop started has its own record in installWork_ and its outcome from
        // InstallEnded. Taking its events as well would report the same install a second time
        // under apps_.
        if (!installing) OnAnalyticsEvent(line.substr(kEvent.size()));
    } else if (StartsWith(line, kModuleLoaded)) {
        // The line reads: the file in quotes, then ": ", the module's name and version, and
        // perhaps ", through" with more. From "x.dll": MainApp 1.0.0, through y, the file is x.dll
        // and the loaded text is MainApp 1.0.0.
        std::string_view rest = line.substr(kModuleLoaded.size());
        size_t quote = rest.find('"');
        module_.file = std::string(rest.substr(0, quote));
        std::string_view what = quote == std::string_view::npos ? "" : rest.substr(quote + 1);
        if (StartsWith(what, ": ")) what.remove_prefix(2);
        module_.loaded = std::string(what.substr(0, what.find(", through")));
    } else if (StartsWith(line, kModuleNotLoaded) && line.find("\" is not loaded: ") != std::string_view::npos) {
        std::string_view rest = line.substr(kModuleNotLoaded.size());
        constexpr std::string_view kNotLoaded = "\" is not loaded: ";
        size_t quote = rest.find(kNotLoaded);
        module_.file = std::string(rest.substr(0, quote));
        module_.failure = std::string(rest.substr(quote + kNotLoaded.size()));
    } else if (StartsWith(line, kNoModule)) {
        module_.noneSet = true;
    } else if (line == kUpdateDone) {
        // The last of the three closing lines to arrive decides how the update ended, as each one
        // overwrites updateEnd_.
        updateEnd_ = UpdateEnd::Done;
    } else if (line == kUpdateFailed) {
        updateEnd_ = UpdateEnd::Failed;
    } else if (line == kTimeUp) {
        updateEnd_ = UpdateEnd::TimedOut;
    } else if (line == kLaunchEnd) {
        // The budget was spent on the extraction when the page goes straight to launch end.
        if (!updateChecked_ && !timerStarted_) budgetSpentBeforeUpdate_ = true;
        // Without an update step this does nothing, because a Phase that never started takes no
        // end, and the update is then left out of the times.
        update_.End(at);
        // A started launchEnd_ is also what OnRecord takes as the end of the start-up update. This
        // record was still booked by the old rule; the next probe names a sub app.
        launchEnd_.Start(at);
    } else if (record.type == engine::LogType::Warning && StartsWith(line, kUpdaterPrefix) && !work.listFailed.empty() &&
               StartsWith(line.substr(kUpdaterPrefix.size()), work.listFailed)) {
        if (auto outcome = RequestOutcome(line.substr(kUpdaterPrefix.size()))) work.listOutcome = outcome->second;
    } else if (isError && StartsWith(line, kUpdaterPrefix)) {
        // Takes the updater's errors that no branch above recognised. WhyItFailed falls back on
        // the first of them.
        work.errors.push_back(After(line, kUpdaterPrefix));
    } else if (isError && StartsWith(line, kTrustRefused)) {
        // A refusal of signed content says what and why: "refused URL: REASON". It is the cause
        // of whatever failed after it.
        if (work.refused.empty()) work.refused = After(line, "trust: ");
    }
}

// The updater's events for a sub app say when its install or update starts and how it ends.
void RunReport::OnAnalyticsEvent(std::string_view line) {
    // The event's name ends at the first space; a line without one is all name.
    std::string name(line.substr(0, line.find(' ')));
    static const std::set<std::string> kEvents{"download_start", "download_completed", "download_fail", "update_fail"};
    std::string app = EventParameter(line, "sub_app_id");
    // Analytics names an app by its own id ("room1" for "level1"): the app the updater works
    // for is the one it means.
    if (!currentApp_.empty() && hub::ContentClient::SubAppId(currentApp_) == app) app = currentApp_;
    // The main app's own updates are the start-up update's part.
    if (app.empty() || app == "mainapp" || !kEvents.count(name)) return;
    // The entry is created only after the checks above, so an event of another kind or of the main
    // app leaves no empty app behind.
    AppWork& work = apps_[app];
    if (name == "download_start") {
        work.install = Outcome::Running;
        work.preCache = EventParameter(line, "pre_cache") == "yes";
        // After the launch end has begun, the updater's records are booked to this app until a
        // probe or another start names a different one.
        currentApp_ = app;
    } else if (name == "download_completed") {
        work.install = Outcome::Succeeded;
    } else if (name == "download_fail") {
        work.install = Outcome::Failed;
    } else if (name == "update_fail") {
        work.update = Outcome::Failed;
    }
}

// Only a failure is kept. An empty storeFailure_ stands both for a store that opened and for one
// that was never reported.
void RunReport::StoreOpened(const engine::Status& opened) {
    std::lock_guard lock(mutex_);
    if (!opened) storeFailure_ = opened.message();
}

// The time is taken before waiting for the mutex, here and in the calls below, so a wait does not
// lengthen the phase. The call has no effect on a launch end that no record has opened.
void RunReport::PlayButtonShown() {
    int64_t at = Now();
    std::lock_guard lock(mutex_);
    launchEnd_.End(at);
}

void RunReport::PlayPressed() {
    int64_t at = Now();
    std::lock_guard lock(mutex_);
    play_.Start(at);
}

void RunReport::MainPageOpened() {
    int64_t at = Now();
    std::lock_guard lock(mutex_);
    play_.End(at);
}

// From this call until InstallEnded, OnRecord books the updater's lines to installWork_ and
// remembers the latest error.
void RunReport::InstallStarted(const std::string& app) {
    int64_t at = Now();
    std::lock_guard lock(mutex_);
    installApp_ = app;
    install_.Start(at);
}

// installSucceeded_ has no value until this call, and the reports read that as an install still
// running.
void RunReport::InstallEnded(bool succeeded) {
    int64_t at = Now();
    std::lock_guard lock(mutex_);
    installSucceeded_ = succeeded;
    install_.End(at);
}

// Words a failure in which no server was chosen. One server is named with its outcome, several
// that failed alike are told once, and several that failed differently are listed one by one.
// WhyItFailed calls it only when there was at least one probe.
std::string RunReport::WhyNoServer(const UpdaterWork& work) {
    // Each server is probed a few times for the same file.
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const auto& probe : work.probes)
        if (seen.insert(probe).second) distinct.push_back(probe);
    // Six probes of two URLs add " (6 probes)"; when each URL was probed once, nothing is added.
    std::string tries = work.probes.size() > distinct.size() ? " (" + Plural(work.probes.size(), "probe", "probes") + ")" : "";
    // What each server's last probe came to.
    std::vector<std::string> outcomes;
    for (const std::string& url : distinct) {
        std::string last;
        for (const auto& [probed, outcome] : work.probeOutcomes)
            if (probed == url) last = outcome;
        // A single URL without a known outcome is enough for the general sentence, since the
        // wordings below need an outcome for each server.
        if (last.empty()) return "no content server answered for " + Joined(distinct) + tries;
        outcomes.push_back(last);
    }
    if (distinct.size() == 1) return distinct.front() + " " + outcomes.front() + tries;
    // Only the first URL is named here, followed by the shared outcome: "URL answered 404 on both
    // servers".
    if (std::all_of(outcomes.begin(), outcomes.end(), [&](const std::string& o) { return o == outcomes.front(); }))
        return distinct.front() + " " + outcomes.front() +
               (distinct.size() == 2 ? " on both servers" : " on all " + std::to_string(distinct.size()) + " servers");
    std::vector<std::string> each;
    for (size_t i = 0; i < distinct.size(); ++i) each.push_back(distinct[i] + " " + outcomes[i]);
    return Joined(each);
}

// The tests follow the order of the updater's work, from choosing a server through the file list
// to the single files, and the first stage that went wrong gives the reason. A refusal stands
// before them all because it causes later failures. Moving a test would report a consequence as
// the cause.
std::string RunReport::WhyItFailed(const UpdaterWork& work) {
    if (!work.refused.empty()) return work.refused;
    if (work.probes.empty()) return "no content server is set (the app's contentServers, --server or --serve-content)";
    if (work.server.empty()) return WhyNoServer(work);
    if (!work.listFailed.empty()) {
        // The query only defeats caches.
        std::string list = work.listFailed.substr(0, work.listFailed.find('?'));
        return "the file list " + list + (work.listOutcome.empty() ? " could not be fetched" : " " + work.listOutcome);
    }
    if (!work.fetchFailed.empty())
        return Plural(work.fetchFailed.size(), "file", "files") + " could not be fetched from " + work.server + " (" +
               work.fetchFailed.front() + (work.fetchFailed.size() > 1 ? ", ..." : "") + ")";
    if (!work.errors.empty()) return work.errors.front();
    return "the updater reported a failure";
}

// An error takes precedence over the packages that were copied out, whose number is then only
// added in brackets. Like the other methods that build a part of the summary, this one takes no
// lock and relies on the caller holding it.
std::string RunReport::ExtractionPart() const {
    if (!extractionErrors_.empty())
        return "extraction failed: " + extractionErrors_.front() +
               (extracted_.empty() ? "" : " (" + Plural(extracted_.size(), "package", "packages") + " copied out)");
    if (extracted_.empty()) return "nothing to extract";
    return "extracted " + Plural(extracted_.size(), "built-in package", "built-in packages") + " (" +
           ByteCount(extractedBytes_) + ")";
}

// The early returns cover runs in which no update took place, and the switch covers how one ended.
// A full result reads "update from S: 3 files new or changed, fetched 3 (1.5 MB) and applied
// them".
std::string RunReport::UpdatePart() const {
    const UpdaterWork& work = startUpUpdate_;
    if (budgetSpentBeforeUpdate_) return "no update: the extraction used the whole start-up budget";
    if (!updateChecked_) return "no update yet";
    if (noNetwork_) return "no update: the network is not reachable";
    std::string fetched;
    if (work.fetched > 0)
        fetched = ", fetched " + std::to_string(work.fetched) + " (" + ByteCount(work.fetchedBytes) + ")";
    fetched += PatchedPart(work);
    // A single file that could not be fetched is enough to leave out the claim that the files were
    // applied.
    if (!fetched.empty() && work.applied > 0 && work.fetchFailed.empty()) fetched += " and applied them";
    std::string found;
    if (!work.toFetch.empty()) {
        // The first check tells what the update found. Later checks of the same work are kept in
        // toFetch but not told here.
        size_t changed = work.toFetch.front();
        found = changed == 0 ? "nothing new among " + Plural(work.listed, "listed file", "listed files")
                             : Plural(changed, "file", "files") + " new or changed";
    }
    std::string from = work.server.empty() ? "" : " from " + work.server;
    switch (updateEnd_) {
    // The fetched text begins with ", " for use inside a sentence, so its first two characters are
    // dropped to put it in brackets.
    case UpdateEnd::Failed: return "update failed: " + WhyItFailed(work) + (fetched.empty() ? "" : " (" + fetched.substr(2) + ")");
    case UpdateEnd::TimedOut:
        return "update cut short by the start-up budget" + from + (found.empty() ? "" : ": " + found) + fetched;
    case UpdateEnd::Done: return "update" + from + ": " + (found.empty() ? "done" : found) + fetched;
    case UpdateEnd::None: break;
    }
    return "update still running" + from + (found.empty() ? "" : ": " + found) + fetched;
}

std::string RunReport::InstallPart() const {
    if (installApp_.empty()) return "";
    if (!installSucceeded_) return "install of " + installApp_ + " still running";
    if (*installSucceeded_) {
        const UpdaterWork& work = installWork_;
        return "installed " + installApp_ + (work.server.empty() ? "" : " from " + work.server);
    }
    // Once a server was chosen, the last error logged during the install says most.
    bool serverChosen = !installWork_.server.empty();
    std::string why = serverChosen && !lastInstallError_.empty() ? lastInstallError_ : WhyItFailed(installWork_);
    return "install of " + installApp_ + " failed: " + why;
}

std::string RunReport::TimesPart() const {
    std::vector<std::string> parts;
    // The time is read once, so all unfinished phases are measured up to the same moment.
    int64_t now = Now();
    auto add = [&](const char* name, const Phase& phase) {
        // A phase that never started is left out, not shown as 0.0 s.
        if (!phase.start) return;
        int64_t end = phase.end.value_or(now);
        parts.push_back(std::string(name) + " " + Seconds(end - *phase.start) + (phase.end ? "" : " (unfinished)"));
    };
    add("extraction", extraction_);
    add("update", update_);
    add("launch end", launchEnd_);
    add("install", install_);
    add("opening the main page", play_);
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// An empty result means that no line about the module was seen, and Summary then leaves the part
// out. A failure is told before a load when both were logged.
std::string RunReport::ModulePart() const {
    if (module_.noneSet) return "no code module set";
    if (!module_.failure.empty()) return "code module " + module_.file + " not loaded: " + module_.failure;
    if (!module_.loaded.empty()) return "code module " + module_.file + ": " + module_.loaded;
    return "";
}

// What a press or the background did per sub app: "tapstar: installed from URL, then updated: ...".
std::vector<std::string> RunReport::AppParts() const {
    std::vector<std::string> parts;
    for (const auto& [app, done] : apps_) {
        std::vector<std::string> said;
        const std::string from = done.work.server.empty() ? "" : " from " + done.work.server;
        const std::string installed = done.preCache ? "pre-cached" : "installed";
        switch (done.install) {
        case Outcome::None: break;
        case Outcome::Running: said.push_back(installed + " (still running)"); break;
        case Outcome::Succeeded: said.push_back(installed + from); break;
        case Outcome::Failed:
            said.push_back((done.preCache ? "pre-cache failed: " : "install failed: ") + WhyItFailed(done.work));
            break;
        }
        const UpdaterWork& work = done.work;
        // A file list that could not be fetched counts as a failed update even without an event
        // saying so. After a failed install it does not, because WhyItFailed has already given its
        // reason in the install's part.
        if (done.update == Outcome::Failed || (!work.listFailed.empty() && done.install != Outcome::Failed)) {
            said.push_back("update failed: " + WhyItFailed(work));
        } else if (done.update == Outcome::Succeeded && !work.toFetch.empty()) {
            // The last check is the one that counts for a sub app, because its install and its
            // later update check share one record and each adds a number.
            size_t changed = work.toFetch.back();
            std::string fetched = (work.fetched > 0 ? ", fetched " + std::to_string(work.fetched) + " (" +
                                                          ByteCount(work.fetchedBytes) + ")"
                                                    : "") +
                                  PatchedPart(work);
            // One file in total, fetched or patched, takes the singular.
            if (!fetched.empty()) fetched += work.fetched + work.patched == 1 ? " and applied it" : " and applied them";
            // The server is named here only when the app has no install part. Together the two can
            // read "level1: installed from S, then checked: nothing new among 5 listed files".
            said.push_back(changed == 0 ? "checked" + (done.install == Outcome::None ? from : "") + ": nothing new among " +
                                              Plural(work.listed, "listed file", "listed files")
                                        : "updated" + (done.install == Outcome::None ? from : "") + ": " +
                                              Plural(changed, "file", "files") + " new or changed" + fetched);
        }
        // An entry that a probe or another record created without any result to tell is passed
        // over.
        if (said.empty()) continue;
        std::string text = app + ": ";
        for (size_t i = 0; i < said.size(); ++i) text += (i ? ", then " : "") + said[i];
        parts.push_back(text);
    }
    return parts;
}

// Takes the mutex once for all the parts. It is not recursive, so none of the methods called here
// may lock it again. Extraction and update are always told, the other parts only when there is
// something to say.
std::string RunReport::Summary() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> parts{ExtractionPart(), UpdatePart()};
    if (std::string module = ModulePart(); !module.empty()) parts.push_back(module);
    if (std::string installed = InstallPart(); !installed.empty()) parts.push_back(installed);
    for (auto& part : AppParts()) parts.push_back(std::move(part));
    if (storeFailure_) parts.push_back("key/value store: " + *storeFailure_);
    if (std::string times = TimesPart(); !times.empty()) parts.push_back("times: " + times);
    std::string text = "hubkit: summary: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
    return text;
}

namespace {

// The second argument has a meaning only when the first is true.
const char* OutcomeName(bool ended, bool succeeded) { return !ended ? "running" : succeeded ? "succeeded" : "failed"; }

} // namespace

std::string RunReport::SummaryJson() const {
    // Both calls lock the mutex themselves, so they must come before the lock below or the thread
    // would block itself. Records that arrive in between can show in the fields but not in the
    // summary line.
    const std::string line = Summary();
    const std::vector<std::string> strict = StrictFailures();
    std::lock_guard lock(mutex_);
    using nlohmann::json;
    // Chooses the check that "changed" reports: the first for the start-up update and the install,
    // the last for sub apps, in keeping with UpdatePart and AppParts.
    enum class Checks { First, Last };
    auto work = [](const UpdaterWork& w, Checks checks = Checks::First) {
        json out = json::object();
        if (!w.server.empty()) out["server"] = w.server;
        out["listed"] = w.listed;
        // null says that no check reported a number, while 0 says that a check found nothing to
        // fetch.
        out["changed"] = w.toFetch.empty() ? json(nullptr)
                                           : json(checks == Checks::First ? w.toFetch.front() : w.toFetch.back());
        out["fetched"] = w.fetched;
        out["fetchedBytes"] = w.fetchedBytes;
        out["patched"] = w.patched;
        out["patchBytes"] = w.patchBytes;
        out["patchSavedBytes"] = w.patchSaved;
        if (!w.fetchFailed.empty()) out["notFetched"] = w.fetchFailed;
        return out;
    };
    auto seconds = [](const Phase& phase) -> json {
        // An unfinished phase is null here, whereas the summary line measures it up to now and
        // marks it as unfinished.
        if (!phase.start || !phase.end) return nullptr;
        return static_cast<double>(*phase.end - *phase.start) / 1000.0;
    };
    json doc = json::object();
    doc["summary"] = line;
    doc["extraction"] = {{"packages", extracted_}, {"bytes", extractedBytes_}};
    if (!extractionErrors_.empty()) doc["extraction"]["error"] = extractionErrors_.front();

    json update = work(startUpUpdate_);
    update["app"] = "mainapp";
    const char* outcome = "none";
    // The reasons for there being no update are tested first, so they win over an end that was
    // logged as well. "none" remains when the launch page never came to its update step.
    if (budgetSpentBeforeUpdate_) outcome = "budget spent on the extraction";
    else if (noNetwork_) outcome = "no network";
    else if (updateEnd_ == UpdateEnd::Done) outcome = "done";
    else if (updateEnd_ == UpdateEnd::Failed) outcome = "failed";
    else if (updateEnd_ == UpdateEnd::TimedOut) outcome = "cut short";
    else if (updateChecked_) outcome = "running";
    update["outcome"] = outcome;
    if (updateEnd_ == UpdateEnd::Failed) update["error"] = WhyItFailed(startUpUpdate_);
    doc["update"] = update;

    // null stands for a run that logged nothing about a code module. An app that sets none gets an
    // object with an empty file name and "loaded" false.
    if (module_.noneSet || !module_.file.empty()) {
        json module = {{"file", module_.file}, {"loaded", !module_.loaded.empty()}};
        if (!module_.loaded.empty()) module["module"] = module_.loaded;
        if (!module_.failure.empty()) module["error"] = module_.failure;
        doc["codeModule"] = module;
    } else {
        doc["codeModule"] = nullptr;
    }
    if (!installApp_.empty()) {
        json install = work(installWork_);
        install["app"] = installApp_;
        install["outcome"] = OutcomeName(installSucceeded_.has_value(), installSucceeded_.value_or(false));
        // The reason is chosen by the same rule as in InstallPart, so a change to one belongs in
        // the other too, or the line and the document will disagree.
        if (installSucceeded_ && !*installSucceeded_)
            install["error"] = !installWork_.server.empty() && !lastInstallError_.empty() ? lastInstallError_
                                                                                          : WhyItFailed(installWork_);
        doc["install"] = install;
    }
    auto outcomeText = [](Outcome o) -> json {
        switch (o) {
        case Outcome::None: return nullptr;
        case Outcome::Running: return "running";
        case Outcome::Succeeded: return "succeeded";
        case Outcome::Failed: return "failed";
        }
        return nullptr;
    };
    json apps = json::object();
    for (const auto& [app, done] : apps_) {
        // Leaves out apps that have neither an outcome nor a finished check, such as one that was
        // only probed.
        if (done.install == Outcome::None && done.update == Outcome::None && done.work.toFetch.empty()) continue;
        json entry = work(done.work, Checks::Last);
        entry["install"] = outcomeText(done.install);
        entry["preCache"] = done.preCache;
        entry["update"] = outcomeText(done.update);
        apps[app] = entry;
    }
    doc["apps"] = apps;
    doc["store"] = storeFailure_ ? json{{"error", *storeFailure_}} : json(nullptr);
    doc["times"] = {{"extraction", seconds(extraction_)}, {"update", seconds(update_)}, {"launchEnd", seconds(launchEnd_)},
                    {"install", seconds(install_)}, {"openingTheMainPage", seconds(play_)}};
    doc["strictFailures"] = strict;
    return doc.dump(2) + "\n";
}

// Failed extractions and failures of single sub apps are not counted here; they appear only in the
// summary and the JSON document.
std::vector<std::string> RunReport::StrictFailures() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> failures;
    if (updateEnd_ == UpdateEnd::Failed) failures.push_back("the update failed");
    if (updateEnd_ == UpdateEnd::TimedOut) failures.push_back("the update was cut short by the start-up budget");
    if (installSucceeded_ && !*installSucceeded_) failures.push_back("the install of " + installApp_ + " failed");
    if (storeFailure_) failures.push_back("the key/value store could not be opened");
    // This asks LoadDll itself and not the module_ read from the log. The first test is whether
    // there is an outcome at all, the second whether it is a failure, so a run that loaded no
    // module does not fail.
    if (const auto& loaded = hub::LoadDll::lastOutcome(); loaded && !*loaded)
        failures.push_back("the code module did not load: " + loaded->message());
    return failures;
}

} // namespace tools
