#pragma once

#include <functional>
#include <string>
#include <vector>

namespace services {

// Our stand-in for the analytics and crash-report SDK. It does what the app relies on (the
// dependency check answers from a worker thread; events and user properties are recorded) and
// keeps a trace a test or an operator can read: one JSON line per call in
// "<persistent data folder>/analytics/events.jsonl":
//   {"name":"map","params":{"unzip":"success","time_spent":"3"},"time":1700000000000}
//   {"user_property":"level","value":"5","time":1700000000000}
// Parameters keep the order in which the caller passed them. Each line is appended with one
// write, so a kill leaves only whole lines.

enum class DependencyStatus {
    Available,
    UnavailableDisabled,
    UnavailableMissing,
    UnavailableUpdating,
    UnavailableOther,
};

// "Available", "UnavailableMissing", ... as the continuation's log lines show them.
const char* DependencyStatusName(DependencyStatus status);

class FirebaseApp {
public:
    using DependencyContinuation = std::function<void(DependencyStatus)>;

    // Calls `continuation` with the dependency status from a worker thread, as the real check
    // does. The thread is joined by WaitForPendingChecks() or at process exit, never detached,
    // so a continuation cannot outlive the statics it uses.
    static void CheckAndFixDependenciesAsync(DependencyContinuation continuation);

    // The status later checks report (Available until set). Tests use it to play a device
    // without the services.
    static void SetReportedStatus(DependencyStatus status);
    // Joins every check started so far, so their continuations have finished.
    static void WaitForPendingChecks();

    // The app object the SDK hands out once its dependencies are in place.
    static FirebaseApp& DefaultInstance();

private:
    FirebaseApp() = default;
};

struct Parameter {
    Parameter(std::string parameterName, std::string parameterValue)
        : name(std::move(parameterName)), value(std::move(parameterValue)) {}
    std::string name;
    std::string value;
};

// Which LogEvent form a call used; the app picks the form by the number of parameters.
enum class LogEventForm { NameOnly, OneParameter, ParameterArray };

class FirebaseAnalytics {
public:
    // While collection is off (it is on until turned off), events and properties are dropped.
    static void SetAnalyticsCollectionEnabled(bool enabled);
    static bool AnalyticsCollectionEnabled();

    static void LogEvent(const std::string& name);
    static void LogEvent(const std::string& name, const std::string& parameterName, const std::string& parameterValue);
    static void LogEvent(const std::string& name, const std::vector<Parameter>& parameters);
    static void SetUserProperty(const std::string& name, const std::string& property);

    // Told of every LogEvent call, on the caller's thread, before the line is written.
    using CallObserver = std::function<void(LogEventForm form, const std::string& name)>;
    static void SetCallObserver(CallObserver observer);

    // "<persistent data folder>/analytics/events.jsonl" for the current data folder.
    static std::string EventsFilePath();

    // Collection on, no observer. For tests.
    static void ResetForTests();
};

class Crashlytics {
public:
    static void SetReportUncaughtExceptionsAsFatal(bool value);
    static bool ReportUncaughtExceptionsAsFatal();
};

} // namespace services
