#pragma once

#include "engine/assets/ContentLimits.h"
#include "engine/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace engine {

// Parses JSON that comes from outside (bundle indexes and descriptions). Text longer than
// limits.maxDescriptionBytes is refused unread, and parsing stops at the first array or object
// nested deeper than limits.maxDescriptionDepth, before that part is built: deep nesting costs
// memory per level and the recursive walks over a parsed value (copies, dumps, comparisons) would
// run out of stack on it.
Result<nlohmann::json> ParseBoundedJson(std::string_view text, const ContentLimits& limits);

// The nesting depth of a parsed value (a scalar is 0, [] and {} are 1), counted without
// recursion; the walk stops early and answers `stopAbove` + 1 once the depth passes `stopAbove`.
size_t JsonDepth(const nlohmann::json& value, size_t stopAbove);

} // namespace engine
