/*
 * Parses JSON under a size and a depth limit, and measures the depth of values already parsed.
 * ParseBoundedJson checks the length, then feeds the library's parser events through
 * DepthLimitedBuilder, which counts open containers and forwards the events to the library's tree
 * builder. Exceeding a limit gives ErrorKind::Refused, malformed text ErrorKind::Invalid.
 */
#include "engine/assets/BoundedJson.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace {

using nlohmann::json;

// The library's own tree builder with a depth count in front of it: returning false from a
// start event ends the parse at once.
class DepthLimitedBuilder {
public:
    // The `false` turns off exceptions in the library's builder, so a syntax error comes back as a
    // false result and reaches the caller as a Result.
    DepthLimitedBuilder(json& root, size_t maxDepth) : builder_(root, false), maxDepth_(maxDepth) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) { return builder_.number_float(value, text); }
    bool string(json::string_t& value) { return builder_.string(value); }
    bool binary(json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t elements) { return Enter() && builder_.start_object(elements); }
    bool key(json::string_t& value) { return builder_.key(value); }
    bool end_object() {
        // Undoes the count made by Enter() at the matching start, so siblings do not add up:
        // [[],[]] reaches depth 2, not 3.
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) { return Enter() && builder_.start_array(elements); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        // Kept here because sax_parse itself reports only true or false, and ParseBoundedJson puts
        // the reason in its error.
        message_ = error.what();
        (void)position;
        (void)token;
        return builder_.parse_error(position, token, error);
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& message() const { return message_; }

private:
    // Runs before the builder sees the container. With a limit of 2, [[1]] passes at depths 1 and
    // 2, while the third bracket of [[[ makes 3 and stops the parse.
    bool Enter() {
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    size_t maxDepth_;
    size_t depth_ = 0;
    bool tooDeep_ = false;
    std::string message_;
};

} // namespace

Result<json> ParseBoundedJson(std::string_view text, const ContentLimits& limits) {
    if (text.size() > limits.maxDescriptionBytes)
        return Fail("the JSON text has " + std::to_string(text.size()) + " bytes, over the limit of " +
                        std::to_string(limits.maxDescriptionBytes),
                    ErrorKind::Refused);
    json root;
    // A zero or negative limit becomes 0, which refuses every array and object and leaves only
    // scalars; casting a negative value directly would give a huge limit.
    const size_t maxDepth = limits.maxDescriptionDepth > 0 ? static_cast<size_t>(limits.maxDescriptionDepth) : 0;
    DepthLimitedBuilder builder(root, maxDepth);
    const bool parsed = json::sax_parse(text.begin(), text.end(), &builder);
    // Tested before `parsed`, because stopping for depth also makes sax_parse return false and
    // would otherwise be reported as text that is not JSON.
    if (builder.tooDeep())
        return Fail("the JSON text nests deeper than " + std::to_string(maxDepth) + " levels", ErrorKind::Refused);
    if (!parsed) return Fail("the text is not JSON" + (builder.message().empty() ? "" : " (" + builder.message() + ")"), ErrorKind::Invalid);
    return root;
}

// For [1, {"a": []}] the outer array is taken at depth 0 and gives 1, the object gives 2 and the
// empty array gives 3. With stopAbove 2 the answer is also 3, given as soon as that level is met.
size_t JsonDepth(const json& value, size_t stopAbove) {
    // Each entry is a container still to look into and the depth it sits at.
    std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
    size_t deepest = 0;
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        // Only the root can be a scalar here, since the loop below queues containers alone; the
        // result then stays 0.
        if (!current->is_structured()) continue;
        const size_t inner = depth + 1;
        if (inner > deepest) deepest = inner;
        if (deepest > stopAbove) return stopAbove + 1;
        for (auto& element : *current)
            if (element.is_structured()) pending.emplace_back(&element, inner);
    }
    return deepest;
}

} // namespace engine
