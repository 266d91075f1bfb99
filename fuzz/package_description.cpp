// Package descriptions ("md5|size") as the updater reads them from a content server.
#include "hub/base/ContentLayout.h"
#include "fuzz/FuzzSupport.h"

using hub::ContentLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto description = ContentLayout::ParsePackageDescription(fuzz::Text(data, size));
    if (description) {
        // Both ends are inclusive, so a package of zero bytes is a valid description.
        fuzz::Require(description->size >= 0 && description->size <= ContentLayout::MaxPackageSize,
                      "a description's size is in range");
        fuzz::Require(ContentLayout::IsMd5Hex(description->md5), "a description's digest is a digest");
        // The round trip compares parsed values and not text, so the formatted line may differ
        // from the input as long as it reads back with the same digest and size.
        auto again = ContentLayout::ParsePackageDescription(ContentLayout::FormatPackageDescription(*description));
        fuzz::Require(again && *again == *description, "a description formats and parses back to itself");
    }
    return 0;
}
