// A request target and a Range header as `hubkit serve` reads them from whoever connects. The
// input is split at its first newline: the target before it, the header after.
#include "fuzz/FuzzSupport.h"
#include "tools/HttpRequestParts.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    const size_t newline = text.find('\n');
    const std::string target = text.substr(0, newline);
    const std::string range = newline == std::string::npos ? std::string() : text.substr(newline + 1);

    fuzz::Require(tools::DecodedPath(target).size() <= target.size(), "a decoded path is never longer than its target");

    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (tools::ParseRangeHeader(range, ranges)) {
        fuzz::Require(!ranges.empty(), "a header read whole names at least one range");
        for (const auto& [first, last] : ranges) {
            fuzz::Require(first >= -1 && last >= -1, "a missing number is -1, never another negative");
            fuzz::Require(first == -1 || last == -1 || first <= last, "a range never ends before it starts");
        }
    }
    return 0;
}
