/*
 * Reads a JSON field holding an array of points into a vector of 2-D or 3-D points. Both overloads
 * look the field up and parse it through one shared 3-D reader; a wrong shape is logged, while an
 * absent field silently keeps the caller's points.
 */
#include "engine/scene/ReadPoints.h"

#include "engine/base/Log.h"

#include <nlohmann/json.hpp>
#include <string>

namespace engine {
namespace {

// Each element an array of 2..maxCount numbers; missing coordinates are 0.
bool ReadAll(const nlohmann::json& value, size_t maxCount, std::vector<Vector3>& out) {
    if (!value.is_array()) return false;
    // Points gather in a local list, so a bad element partway, as in [[1, 2], [3]], returns false
    // with out untouched.
    std::vector<Vector3> points;
    points.reserve(value.size());
    for (auto& element : value) {
        if (!element.is_array() || element.size() < 2 || element.size() > maxCount) return false;
        // Callers pass a maxCount of 2 or 3, so the size check above keeps i inside n.
        float n[3] = {0, 0, 0};
        for (size_t i = 0; i < element.size(); ++i) {
            if (!element[i].is_number()) return false;
            n[i] = element[i].get<float>();
        }
        points.push_back({n[0], n[1], n[2]});
    }
    out = std::move(points);
    return true;
}

// The result points into fields and lives no longer than it. A key holding JSON null is still
// found, so it ends up refused, not skipped.
const nlohmann::json* Field(const nlohmann::json& fields, const char* key) {
    if (!fields.is_object()) return nullptr;
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &*it;
}

void Refuse(const char* owner, const char* key, size_t maxCount, const nlohmann::json& value) {
    Log::Warning(std::string(owner) + ": \"" + key + "\" is not an array of points of 2" +
                 (maxCount == 3 ? " or 3" : "") + " numbers: " + value.dump());
}

} // namespace

void ReadPoints(const nlohmann::json& fields, const char* key, std::vector<Vector2>& out, const char* owner) {
    const nlohmann::json* value = Field(fields, key);
    if (!value) return;
    std::vector<Vector3> points;
    // With a limit of 2, [1, 2, 3] is refused rather than losing its z.
    if (!ReadAll(*value, 2, points)) return Refuse(owner, key, 2, *value);
    out.clear();
    for (auto& p : points) out.push_back({p.x, p.y});
}

void ReadPoints(const nlohmann::json& fields, const char* key, std::vector<Vector3>& out, const char* owner) {
    const nlohmann::json* value = Field(fields, key);
    if (!value) return;
    if (!ReadAll(*value, 3, out)) Refuse(owner, key, 3, *value);
}

} // namespace engine
