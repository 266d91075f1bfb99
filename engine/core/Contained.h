#pragma once

#include "engine/base/Log.h"

#include <exception>
#include <string>
#include <utility>

namespace engine {

// Runs a callback of outside code (a tween's completion, a timer's handler, a download
// receiver) so that a throw stays in it: it is logged as "<what> threw: <message>" and the
// caller goes on. Returns false when the callback threw.
template <class Fn>
bool Contained(const char* what, Fn&& call) {
    try {
        std::forward<Fn>(call)();
        return true;
    } catch (const std::exception& e) {
        Log::Exception(std::string(what) + " threw: " + e.what());
    } catch (...) {
        Log::Exception(std::string(what) + " threw: an exception of unknown type");
    }
    return false;
}

} // namespace engine
