// File lists ("path|md5" lines) as the updater reads them from a content server.
#include "hub/update/ContentLayout.h"
#include "fuzz/FuzzSupport.h"

using hub::ContentLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    auto line = ContentLayout::ParseFileListLine(text);
    if (line.kind == hub::FileListLine::Kind::Entry) {
        // What a list carries reads back unchanged.
        auto again = ContentLayout::ParseFileListLine(ContentLayout::FormatFileListLine(line.entry));
        fuzz::Require(again.kind == hub::FileListLine::Kind::Entry && again.entry == line.entry,
                      "a parsed file-list line formats and parses back to itself");
        fuzz::Require(ContentLayout::IsSafeRelativePath(line.entry.path), "a listed path stays inside its folder");
    }
    auto list = ContentLayout::ParseFileList(text);
    if (list.ok) {
        auto again = ContentLayout::ParseFileList(ContentLayout::FormatFileList(list.entries));
        fuzz::Require(again.ok && again.entries == list.entries, "a parsed file list formats and parses back to itself");
    }
    return 0;
}
