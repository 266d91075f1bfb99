// File lists ("path|md5" lines) as the updater reads them from a content server.
#include "hub/base/ContentLayout.h"
#include "fuzz/FuzzSupport.h"

using hub::ContentLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    auto line = ContentLayout::ParseFileListLine(text);
    if (line && line->has_value()) {
        const hub::FileListEntry& entry = **line;
        // What a list carries reads back unchanged.
        auto again = ContentLayout::ParseFileListLine(ContentLayout::FormatFileListLine(entry));
        fuzz::Require(again && again->has_value() && **again == entry,
                      "a parsed file-list line formats and parses back to itself");
        fuzz::Require(ContentLayout::IsSafeRelativePath(entry.path), "a listed path stays inside its folder");
    }
    auto list = ContentLayout::ParseFileList(text);
    if (list) {
        auto again = ContentLayout::ParseFileList(ContentLayout::FormatFileList(*list));
        fuzz::Require(again && *again == *list, "a parsed file list formats and parses back to itself");
    }
    // The server's list as the update reads it: whatever it keeps stays inside the data folder.
    auto reading = ContentLayout::ReadFileList(text);
    if (reading)
        for (const auto& entry : reading->entries)
            fuzz::Require(ContentLayout::IsSafeRelativePath(entry.path), "a kept path stays inside its folder");
    return 0;
}
