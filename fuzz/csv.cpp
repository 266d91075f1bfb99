// CSV text as CSV.Decode reads it from a sub app's or the main app's raw files.
#include "fuzz/FuzzSupport.h"
#include "hub/util/CSV.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    auto rows = hub::CSV::Decode(std::string_view(text));
    if (rows) {
        size_t total = 0;
        for (const auto& row : *rows)
            for (const auto& field : row) total += field.size();
        fuzz::Require(total <= size, "decoded fields are never longer than the text");
    }
    return 0;
}
