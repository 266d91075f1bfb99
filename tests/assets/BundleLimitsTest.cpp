#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/assets/ContentLimits.h"
#include "engine/assets/SceneAsset.h"
#include "engine/scene/SceneReader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using engine::AssetBundle;
using engine::AssetBundleWriter;
using engine::BundleAssetType;
using nlohmann::json;

void Put32At(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Makes the archive claim that `file` unpacks to `size` bytes, in its local header and in the
// central directory alike, whatever it really holds.
void Declare(std::string& zip, const std::string& file, uint32_t size) {
    for (const auto& [signature, sizeAt, nameAt] :
         {std::tuple<std::string, size_t, size_t>{"PK\x03\x04", 22, 30}, {"PK\x01\x02", 24, 46}}) {
        for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
            if (zip.compare(at + nameAt, file.size(), file) != 0) continue;
            Put32At(zip, at + sizeAt, size);
        }
    }
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class BundleLimitsTest : public ::testing::Test {
protected:
    void TearDown() override { engine::ContentLimits::Reset(); }

    // A bundle whose text asset "t" lives in assets/0.txt.
    static std::string TextBundle(const std::string& content) {
        AssetBundleWriter writer("t.abpack");
        writer.Add("t", BundleAssetType::Text, content, ".txt");
        return *writer.Write();
    }
};

TEST_F(BundleLimitsTest, AFileThatClaimsGigabytesIsRefusedAtLoad) {
    std::string bytes = TextBundle("small");
    Declare(bytes, "assets/0.txt", 3000000000u);
    auto bundle = AssetBundle::LoadFromMemory(bytes);
    ASSERT_FALSE(bundle);
    EXPECT_NE(bundle.message().find("over the limit"), std::string::npos) << bundle.message();

    // Several files that each fit but together pass the limit are refused the same way.
    AssetBundleWriter writer("two.abpack");
    writer.Add("a", BundleAssetType::Text, "a", ".txt");
    writer.Add("b", BundleAssetType::Text, "b", ".txt");
    std::string two = *writer.Write();
    Declare(two, "assets/0.txt", 600u << 20);
    EXPECT_TRUE(AssetBundle::LoadFromMemory(two));
    Declare(two, "assets/1.txt", 600u << 20);
    EXPECT_FALSE(AssetBundle::LoadFromMemory(two));
}

TEST_F(BundleLimitsTest, MemoryFollowsTheBytesAFileHoldsNotTheSizeItClaims) {
    engine::ContentLimits limits;
    limits.maxBundleBytes = uint64_t(8) << 30;
    engine::ContentLimits::Set(limits);
    for (bool deflated : {true, false}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        AssetBundleWriter writer("t.abpack");
        // ".png" files are stored as they are; ".txt" files are deflated.
        writer.Add("t", BundleAssetType::Bytes, std::string(1000, 'x'), deflated ? ".txt" : ".png");
        std::string bytes = *writer.Write();
        Declare(bytes, deflated ? "assets/0.txt" : "assets/0.png", 3000000000u);
        const long before = PeakKilobytes();
        auto bundle = AssetBundle::LoadFromMemory(bytes);
        ASSERT_TRUE(bundle) << bundle.message();
        EXPECT_EQ((*bundle)->LoadAsset("t"), nullptr);
        EXPECT_LT(PeakKilobytes() - before, 256 * 1024) << "the claimed 3 GB were never allocated";
    }
}

TEST_F(BundleLimitsTest, IndexEntriesOfTheWrongTypeAreRefusedWithAReason) {
    // As text: the deep one is written out directly, since a recursive dump of it would run
    // out of stack itself (under the sanitizers' larger frames first).
    for (const std::string& index : {
             json{{"format", 1}, {"version", 1}, {"assets", json::array()}}.dump(),
             json{{"format", "hubkit-bundle"}, {"version", 1}, {"assets", {{{"name", "t"}, {"type", 5}, {"file", "t.txt"}}}}}.dump(),
             std::string(R"({"format": "hubkit-bundle", "version": 1, "assets": )") + Nested(5000) + "}",
         }) {
        auto bytes = AssetBundleWriter::WriteArchive({{"index.json", index}, {"t.txt", "x"}});
        auto bundle = AssetBundle::LoadFromMemory(*bytes);
        ASSERT_FALSE(bundle);
        EXPECT_FALSE(bundle.message().empty());
    }
}

TEST_F(BundleLimitsTest, DescriptionsNestedTooDeeplyFailAloneWithAReason) {
    AssetBundleWriter writer("deep.abpack");
    // Deep enough that a recursive walk over it would run out of stack.
    const std::string deep = R"({"name": "Deep", "fields": )" + Nested(200000) + "}";
    writer.Add("deepTemplate", BundleAssetType::Template, deep, ".json");
    writer.Add("deepMaterial", BundleAssetType::Material, R"({"floats": )" + Nested(300) + "}", ".json");
    writer.Add("fine", BundleAssetType::Template, R"({"name": "Fine"})", ".json");
    auto bundle = AssetBundle::LoadFromMemory(*writer.Write());
    ASSERT_TRUE(bundle) << bundle.message();
    EXPECT_EQ((*bundle)->LoadAsset("deepTemplate"), nullptr);
    EXPECT_EQ((*bundle)->LoadAsset("deepMaterial"), nullptr);
    EXPECT_TRUE((*bundle)->LoadAsset<engine::ObjectTemplate>("fine"));
}

} // namespace
