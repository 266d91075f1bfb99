#pragma once

#include "engine/base/Log.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace engine {

// Reads an enum field of a scene description, given by name ("Filled") or by number; anything
// else is logged and leaves `out` as it was. `owner` names the component in the log line.
template <class E>
void ReadEnum(const nlohmann::json& fields, const char* key, E& out,
              std::initializer_list<std::pair<const char*, E>> names, const char* owner) {
    if (!fields.is_object()) return;
    auto it = fields.find(key);
    if (it == fields.end()) return;
    if (it->is_number_integer()) {
        auto index = it->template get<long long>();
        for (auto& [name, value] : names)
            if (static_cast<long long>(value) == index) {
                out = value;
                return;
            }
    } else if (it->is_string()) {
        const auto& text = it->template get_ref<const std::string&>();
        for (auto& [name, value] : names)
            if (text == name) {
                out = value;
                return;
            }
    }
    Log::Warning(std::string(owner) + ": unknown " + key + " " + it->dump());
}

} // namespace engine
