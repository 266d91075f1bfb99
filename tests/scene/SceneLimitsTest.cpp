#include "scene/SceneTestSupport.h"

#include "engine/assets/ContentLimits.h"

namespace {

using engine::LogType;
using engine::SceneReader;
using nlohmann::json;

// An object with `levels` objects nested below it, one child each, built from text so the test
// itself never recurses over it.
json Chain(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"name": "n", "children": [)";
    text += R"({"name": "leaf"})";
    for (int i = 0; i < levels; ++i) text += "]}";
    return json::parse(text);
}

// A root with `children` children.
json Wide(int children) {
    json object = {{"name", "root"}, {"children", json::array()}};
    for (int i = 0; i < children; ++i) object["children"].push_back({{"name", "c" + std::to_string(i)}});
    return object;
}

class SceneLimitsTest : public scenetest::SceneFixture {
protected:
    void TearDown() override {
        engine::ContentLimits::Reset();
        SceneFixture::TearDown();
    }
    engine::Scene& scene() { return engine::Engine::Instance().activeScene(); }
};

TEST_F(SceneLimitsTest, TreesNestedTooDeeplyAreRefusedWholeBeforeAnythingIsBuilt) {
    // Deep enough that building it level by level would run out of stack.
    // The test never copies it: a copy recurses per level too.
    json deep = Chain(20000);
    EXPECT_EQ(SceneReader::BuildObject(deep, nullptr, nullptr), nullptr);
    EXPECT_TRUE(scene().roots().empty());

    json description = {{"objects", json::array()}};
    description["objects"].push_back(std::move(deep));
    SceneReader::BuildScene(description, scene(), nullptr);
    EXPECT_TRUE(scene().roots().empty());
    EXPECT_EQ(log.Count(LogType::Error, {"is refused", "deeper than 200"}), 2);

    // Fields count too: the nesting of any value in the description is what is limited.
    std::string fields = std::string(300, '[') + std::string(300, ']');
    json nestedFields = json::parse(R"({"name": "x", "components": [{"type": "SceneProbe", "fields": {"a": )" + fields + "}}]}");
    EXPECT_EQ(SceneReader::BuildObject(nestedFields, nullptr, nullptr), nullptr);

    // Within the limit, a chain builds whole.
    engine::GameObject* built = SceneReader::BuildObject(Chain(90), nullptr, nullptr);
    ASSERT_NE(built, nullptr);
    int levels = 0;
    for (const engine::GameObject* at = built; !at->children().empty(); at = at->children().front().get()) ++levels;
    EXPECT_EQ(levels, 90);
}

TEST_F(SceneLimitsTest, TheObjectCountIsASettingAndCountsEveryLevel) {
    engine::ContentLimits limits;
    limits.maxSceneObjects = 10;
    engine::ContentLimits::Set(limits);

    engine::GameObject* ten = SceneReader::BuildObject(Wide(9), nullptr, nullptr);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->children().size(), 9u);

    EXPECT_EQ(SceneReader::BuildObject(Wide(10), nullptr, nullptr), nullptr);
    EXPECT_EQ(log.Count(LogType::Error, {"more than 10 objects"}), 1);

    // In a scene every root and every child counts.
    SceneReader::BuildScene(json{{"objects", {Wide(4), Wide(4)}}}, scene(), nullptr);
    EXPECT_EQ(log.Count(LogType::Error, {"more than 10 objects"}), 1);
    SceneReader::BuildScene(json{{"objects", {Wide(5), Wide(5)}}}, scene(), nullptr);
    EXPECT_EQ(log.Count(LogType::Error, {"more than 10 objects"}), 2);
}

} // namespace
