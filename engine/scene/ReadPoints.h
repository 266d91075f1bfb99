#pragma once

#include "engine/core/Math.h"

#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace engine {

// Reads fields[key], an array of points ([[x, y], ...], or [x, y, z] for 3-D points, where a
// missing z is 0), into `out`. A value of another shape is logged with `owner` and leaves `out`.
void ReadPoints(const nlohmann::json& fields, const char* key, std::vector<Vector2>& out, const char* owner);
void ReadPoints(const nlohmann::json& fields, const char* key, std::vector<Vector3>& out, const char* owner);

} // namespace engine
