#include "services/analytics/FirebaseAnalytics.h"
#include "engine/base/FileDescriptor.h"

#include "engine/platform/Application.h"
#include "services/analytics/EventDelivery.h"
#include "engine/base/Log.h"
#include "engine/time/WallClock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace services {
namespace {

using nlohmann::ordered_json;

// Check threads are kept here and joined, never detached: a continuation that ran on during
// static destruction would touch the log and flags after they are gone.
struct CheckThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~CheckThreads() { JoinAll(); }
    void JoinAll() {
        std::vector<std::thread> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(threads);
        }
        for (auto& t : taken)
            if (t.joinable()) t.join();
    }
};

struct AnalyticsState {
    std::atomic<DependencyStatus> reportedStatus{DependencyStatus::Available};
    std::atomic<bool> collectionEnabled{true};
    std::atomic<bool> fatalUncaught{false};
    // Serialises writers of the events file and guards the observer.
    std::mutex mutex;
    FirebaseAnalytics::CallObserver observer;
};

AnalyticsState& State() {
    static AnalyticsState state;
    return state;
}

// Declared after State() on purpose: statics are destroyed in reverse order, so the threads are
// joined while the state their continuations touch is still alive.
CheckThreads& Threads() {
    static CheckThreads threads;
    return threads;
}

void AppendLine(const ordered_json& record) {
    // Invalid UTF-8 from a caller is replaced rather than thrown: analytics never fails the app.
    std::string line = record.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    std::string folder = engine::Application::persistentDataPath() + "/analytics";
    std::string path = folder + "/events.jsonl";

    std::lock_guard lock(State().mutex);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    engine::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) {
        engine::Log::Error("FirebaseAnalytics>>> cannot open " + path + ": " + engine::ErrnoText());
        return;
    }
    // O_APPEND and one write per line: the line lands whole at the end, even with other writers.
    ssize_t written;
    do {
        written = ::write(fd.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size()))
        engine::Log::Error("FirebaseAnalytics>>> cannot append to " + path + ": " + engine::ErrnoText());
    else if (engine::Status closed = fd.Close(path); !closed)
        engine::Log::Error("FirebaseAnalytics>>> " + closed.message());
}

void RecordEvent(LogEventForm form, const std::string& name, const std::vector<Parameter>& parameters) {
    auto& s = State();
    if (!s.collectionEnabled.load()) return;
    FirebaseAnalytics::CallObserver observer;
    {
        std::lock_guard lock(s.mutex);
        observer = s.observer;
    }
    if (observer) observer(form, name);

    ordered_json record;
    record["name"] = name;
    ordered_json params = ordered_json::object();
    // A repeated name keeps its first place and takes the later value, as a map would.
    for (const auto& p : parameters) params[p.name] = p.value;
    record["params"] = std::move(params);
    const std::int64_t now = engine::WallClock::NowMs();
    record["time"] = now;
    AppendLine(record);
    // The collector takes the event without its local time stamp: the batch carries it.
    ordered_json event;
    event["name"] = record["name"];
    event["params"] = record["params"];
    EventDelivery::Enqueue(event.dump(-1, ' ', false, ordered_json::error_handler_t::replace), now);
}

} // namespace

const char* DependencyStatusName(DependencyStatus status) {
    switch (status) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableOther: return "UnavailableOther";
    }
    return "UnavailableOther";
}

void FirebaseApp::CheckAndFixDependenciesAsync(DependencyContinuation continuation) {
    DependencyStatus status = State().reportedStatus.load();
    auto& threads = Threads();
    std::lock_guard lock(threads.mutex);
    threads.threads.emplace_back([status, continuation = std::move(continuation)] {
        if (continuation) continuation(status);
    });
}

void FirebaseApp::SetReportedStatus(DependencyStatus status) { State().reportedStatus.store(status); }

void FirebaseApp::WaitForPendingChecks() { Threads().JoinAll(); }

FirebaseApp& FirebaseApp::DefaultInstance() {
    static FirebaseApp app;
    return app;
}

void FirebaseAnalytics::SetAnalyticsCollectionEnabled(bool enabled) { State().collectionEnabled.store(enabled); }

bool FirebaseAnalytics::AnalyticsCollectionEnabled() { return State().collectionEnabled.load(); }

void FirebaseAnalytics::LogEvent(const std::string& name) { RecordEvent(LogEventForm::NameOnly, name, {}); }

void FirebaseAnalytics::LogEvent(const std::string& name, const std::string& parameterName,
                                 const std::string& parameterValue) {
    RecordEvent(LogEventForm::OneParameter, name, {Parameter(parameterName, parameterValue)});
}

void FirebaseAnalytics::LogEvent(const std::string& name, const std::vector<Parameter>& parameters) {
    RecordEvent(LogEventForm::ParameterArray, name, parameters);
}

void FirebaseAnalytics::SetUserProperty(const std::string& name, const std::string& property) {
    if (!State().collectionEnabled.load()) return;
    ordered_json record;
    record["user_property"] = name;
    record["value"] = property;
    record["time"] = engine::WallClock::NowMs();
    AppendLine(record);
}

void FirebaseAnalytics::SetCallObserver(CallObserver observer) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

std::string FirebaseAnalytics::EventsFilePath() {
    return engine::Application::persistentDataPath() + "/analytics/events.jsonl";
}

void FirebaseAnalytics::ResetForTests() {
    SetAnalyticsCollectionEnabled(true);
    SetCallObserver(nullptr);
}

void Crashlytics::SetReportUncaughtExceptionsAsFatal(bool value) { State().fatalUncaught.store(value); }

bool Crashlytics::ReportUncaughtExceptionsAsFatal() { return State().fatalUncaught.load(); }

} // namespace services
