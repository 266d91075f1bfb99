#include "hub/util/Util.h"

#include "engine/base/Log.h"

#include <nlohmann/json.hpp>

namespace hub {

void Util::Log(const std::string& str) { engine::Log::Info(str); }
void Util::LogWarning(const std::string& str) { engine::Log::Warning(str); }
void Util::LogError(const std::string& str) { engine::Log::Error(str); }

void Util::ClearEvents(HasNamedEvents* objectHasEvents, const std::string& eventName) {
    if (!objectHasEvents) return;
    for (auto& event : objectHasEvents->PublicEvents())
        if (event.name == eventName) {
            // removeAll may be unset; such an event keeps its listeners.
            if (event.removeAll) event.removeAll();
            return;
        }
}

void Util::ClearAllEvents(HasNamedEvents* objectHasEvents) {
    if (!objectHasEvents) return;
    for (auto& event : objectHasEvents->PublicEvents()) ClearEvents(objectHasEvents, event.name);
}

void Util::SendEventMap(const std::string&, const std::map<std::string, std::string>&) {}

void Util::SendCanShowInterstitialAd(bool) {}

std::map<std::string, std::string> Util::JsonToDictionary(const std::string& jsonData) {
    // With exceptions off, malformed text parses to a discarded value, which fails the is_object
    // test below.
    auto json = nlohmann::json::parse(jsonData, nullptr, false);
    std::map<std::string, std::string> out;
    if (!json.is_object()) {
        engine::Log::Error("JsonToDictionary: not a JSON object");
        return out;
    }
    for (auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            engine::Log::Error("JsonToDictionary: the value of \"" + key + "\" is not a string");
            // One bad value drops the pairs already read: {"a":"1","b":2} gives an empty map, not
            // one holding a.
            return {};
        }
        out[key] = value.get<std::string>();
    }
    return out;
}

std::string Util::DictionaryToJson(const std::map<std::string, std::string>& dic) {
    nlohmann::json json = nlohmann::json::object();
    for (auto& [key, value] : dic) json[key] = value;
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw; -1
    // keeps the output on one line.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> Util::JsonToList(const std::string& jsonData) {
    auto json = nlohmann::json::parse(jsonData, nullptr, false);
    std::vector<std::string> out;
    if (!json.is_array()) {
        engine::Log::Error("JsonToList: not a JSON array");
        return out;
    }
    for (auto& value : json) {
        if (!value.is_string()) {
            engine::Log::Error("JsonToList: an element is not a string");
            return {};
        }
        out.push_back(value.get<std::string>());
    }
    return out;
}

std::string Util::ListToJson(const std::vector<std::string>& list) {
    nlohmann::json json = nlohmann::json::array();
    for (auto& value : list) json.push_back(value);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts arrays only: an object such as {"a":1} is logged and comes back as a discarded value,
// which is_discarded() detects.
nlohmann::json Util::JsonToJObject(const std::string& jsonData) {
    auto json = nlohmann::json::parse(jsonData, nullptr, false);
    if (!json.is_array()) {
        engine::Log::Error("JsonToJObject: not a JSON array");
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return json;
}

} // namespace hub
