// A metadata image's symbol manifest, checked against this process as the launch checks one. The
// image asked for is the one the text names, so the symbol lines are reached.
#include "fuzz/FuzzSupport.h"
#include "services/codeloader/SymbolManifest.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const std::string text = fuzz::Text(data, size);
    std::string image = "libc";
    const size_t second = text.find('\n');
    if (second != std::string::npos && std::string_view(text).substr(second + 1).starts_with("image ")) {
        const size_t end = text.find('\n', second + 1);
        if (end != std::string::npos) image = text.substr(second + 7, end - second - 7);
    }
    const auto check = services::CheckSymbolManifest(image, text, services::MetadataMode::Superset);
    using services::MetadataResult;
    fuzz::Require(check.result == MetadataResult::MissingSymbols ? !check.missing.empty() : check.missing.empty(),
                  "only a manifest of missing symbols lists any");
    if (check.result == MetadataResult::Ok || check.result == MetadataResult::MissingSymbols)
        fuzz::Require(!text.empty() && text.back() == '\n', "a manifest that is checked ends in a line feed");
    return 0;
}
