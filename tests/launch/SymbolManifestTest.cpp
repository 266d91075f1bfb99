// The symbol manifests of metadata images: every line is checked before the process is asked
// about any symbol, since the dynamic linker's lookups trust what they are given.
#include "services/codeloader/SymbolManifest.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using services::CheckSymbolManifest;
using services::MetadataMode;
using services::MetadataResult;

const std::string kHead = "hubkit-symbol-manifest 1\nimage libc\n";

std::string ResultName(MetadataResult result) { return services::MetadataResultName(result); }

// Each bad line comes after a symbol the process lacks: were lines looked up as they were read,
// the check would have asked about that one first.
TEST(SymbolManifestTest, AMalformedLineAnywhereIsNotAManifestAndNothingIsLookedUp) {
    const std::string cases[] = {
        "memcpy@ libc.so.6",                    // an empty version (crashed inside dlvsym)
        "memcpy@@GLIBC_2.14 libc.so.6",         // a version starting with "@"
        "memcpy@GLIBC_2.14@GLIBC_2.2.5 libc.so.6",
        "@GLIBC_2.14 libc.so.6",                // no name
        "memcpy@2.14 libc.so.6",                // a version that is not a version node
        "memcpy@GLIBC 2.14 libc.so.6",          // three fields
        "memcpy@GLIBC_2.14  libc.so.6",         // two spaces
        "memcpy@GLIBC_2.14 ",                   // no library
        " libc.so.6",
        "memcpy@GLIBC_2.14 ../lib/libc.so.6",   // a path, not a library's name
        "memcpy@GLIBC_2.14 libc.so.6\r",        // a line feed of another system
        "memcpy\tlibc.so.6",
        std::string("mem\0cpy libc.so.6", 17),  // a NUL would cut the name short
        "mem-cpy libc.so.6",
        std::string(services::kManifestMaxNameBytes + 1, 'a') + " libc.so.6",
        "memcpy@G" + std::string(services::kManifestMaxVersionBytes, '1') + " libc.so.6",
        "memcpy " + std::string(services::kManifestMaxLibraryBytes + 1, 'l'),
    };
    for (const auto& line : cases) {
        const auto check = CheckSymbolManifest("libc", kHead + "no_such_symbol_here libc.so.6\n" + line + "\n",
                                               MetadataMode::Superset);
        EXPECT_EQ(ResultName(check.result), "NotAManifest") << line;
        EXPECT_TRUE(check.missing.empty()) << line;
    }
}

TEST(SymbolManifestTest, TheHeaderAndImageLinesAreCheckedToo) {
    struct Case {
        std::string text;
        MetadataResult result;
    };
    const Case cases[] = {
        {"hubkit-symbol-manifest 1\r\nimage libc\r\n", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest x\nimage libc\n", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest \nimage libc\n", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest 12\nimage libc\n", MetadataResult::UnknownFormatVersion},
        {"hubkit-symbol-manifest 1\nimage \n", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest 1\nimage lib/c\n", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest 1\nimage libstdc++\n", MetadataResult::OtherImage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultName(CheckSymbolManifest("libc", c.text, MetadataMode::Superset).result), ResultName(c.result))
            << c.text;
}

// The limits take what real manifests hold, up to their edges.
TEST(SymbolManifestTest, LinesAtTheLimitsAreChecked) {
    const std::string longName(services::kManifestMaxNameBytes, 'a');
    auto check = CheckSymbolManifest(
        "libc",
        kHead + longName + "@G" + std::string(services::kManifestMaxVersionBytes - 1, '1') + " " +
            std::string(services::kManifestMaxLibraryBytes, 'l') + "\n_ZSt4cout@GLIBCXX_3.4 libstdc++.so.6\n" +
            "f.cold$1 ld-linux-x86-64.so.2\n",
        MetadataMode::Superset);
    EXPECT_EQ(ResultName(check.result), "MissingSymbols");
    EXPECT_EQ(check.missing.size(), 2u) << "the long name and the clone name are looked up; cout is there";

    std::string many = kHead;
    for (size_t i = 0; i < services::kManifestMaxSymbols; ++i) many += "strlen libc.so.6\n";
    EXPECT_EQ(ResultName(CheckSymbolManifest("libc", many, MetadataMode::Superset).result), "Ok");
    many += "strlen libc.so.6\n";
    EXPECT_EQ(ResultName(CheckSymbolManifest("libc", many, MetadataMode::Superset).result), "NotAManifest");
}

// The build's own manifests of the test module (made by cmake/code-module-bytes.sh from nm) pass
// the checks and match this process, which links the same libraries.
TEST(SymbolManifestTest, TheManifestsTheBuildMakesAreTaken) {
    for (const char* image : {"libc", "libstdc++", "libhubkit"}) {
        const auto file = std::filesystem::path(HUBKIT_TESTMODULE_BYTES) / (std::string(image) + ".bytes");
        const std::string text = hubtest::ReadFile(file);
        ASSERT_TRUE(text.starts_with("hubkit-symbol-manifest 1\n")) << image;
        const auto check = CheckSymbolManifest(image, text, MetadataMode::Superset);
        EXPECT_EQ(ResultName(check.result), "Ok") << image;
    }
}

} // namespace
