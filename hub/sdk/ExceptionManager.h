#pragma once

#include "engine/base/Log.h"

#include <string>

namespace hub {

// Forwards logged errors and exceptions to the on-screen tips in debug builds.
class ExceptionManager {
public:
    // Outside the editor and with debug mode on, listens to every log message. Once per run.
    static void Init();
    // Stops listening, so a later Init listens again. For tests.
    static void ResetForTests();
    static void LogCallback(const std::string& condition, const std::string& stackTrace, engine::LogType type);
};

} // namespace hub
