/*
 * Checks how SceneReader turns JSON descriptions into live objects, from whole scenes and single
 * objects to templates and separate field values. Build wraps an array of root descriptions and
 * reads it into the active scene. Registered probe components then keep the values they were given
 * and log their lifecycle calls to Events(), while the fixture's log captures warnings and errors.
 * Together these show the order of a build: all fields are read first, references are resolved,
 * and only then do objects wake. The malformed cases check that a bad part is reported while its
 * neighbours are still built.
 */
#include "engine/scene/SceneReader.h"
#include "engine/assets/SceneAsset.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"
#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using engine::GameObject;
using engine::LogType;
using engine::SceneReader;
using nlohmann::json;
using scenetest::Events;
using scenetest::EventsWith;
using scenetest::SceneProbe;

// Reads one asset reference as two different asset kinds.
class TypedAssetProbe : public engine::Component {
public:
    std::shared_ptr<engine::Texture2D> texture;
    std::shared_ptr<engine::TextAsset> text;
    void Deserialize(const json& fields, SceneReader& reader) override {
        // Both lookups use the same key, so at most one can match the kind of the asset; the other
        // must give null. fields is const, so operator[] needs "a" to be present in the
        // description.
        texture = reader.AssetAs<engine::Texture2D>(fields["a"]);
        text = reader.AssetAs<engine::TextAsset>(fields["a"]);
    }
};
// Descriptions name components by string, so the type must be registered before a "type" of
// "TypedAssetProbe" can create one.
HUBKIT_REGISTER_COMPONENT(TypedAssetProbe, "TypedAssetProbe");

class SceneReaderTest : public scenetest::SceneFixture {
protected:
    // Builds `objects` into the active scene and returns it.
    engine::Scene& Build(const json& objects, const engine::AssetResolver& resolver = nullptr) {
        // Looked up on each call, because a test may reset the engine between builds and a kept
        // reference would then be stale.
        engine::Scene& scene = engine::Engine::Instance().activeScene();
        SceneReader::BuildScene(json{{"name", "Test"}, {"objects", objects}}, scene, resolver);
        return scene;
    }
};

TEST_F(SceneReaderTest, BuildsNamesFlagsTransformsComponentsAndChildrenInOrder) {
    engine::Scene& scene = Build(json::parse(R"([
      {"name": "Canvas", "position": [1, 2, 3], "rotation": [0, 0, 90], "scale": [2, 2],
       "components": [{"type": "SceneProbe", "fields": {"count": 7}},
                      {"type": "SceneProbe", "enabled": false}],
       "children": [{"name": "First"}, {"name": "Hidden", "active": false}, {"name": "Last"}]},
      {"name": "Second"}
    ])"));

    ASSERT_EQ(scene.roots().size(), 2u);
    // Borrowed from the scene, which owns its roots; the pointer is good only while the object
    // exists.
    GameObject* canvas = scene.roots()[0].get();
    EXPECT_EQ(canvas->name(), "Canvas");
    EXPECT_EQ(scene.roots()[1]->name(), "Second");
    EXPECT_EQ(canvas->localPosition, (engine::Vector3{1, 2, 3}));
    EXPECT_EQ(canvas->localEulerAngles, (engine::Vector3{0, 0, 90}));
    // A two-element scale leaves z at its default.
    EXPECT_EQ(canvas->localScale, (engine::Vector3{2, 2, 1}));

    ASSERT_EQ(canvas->childCount(), 3);
    EXPECT_EQ(canvas->GetChild(0)->name(), "First");
    EXPECT_EQ(canvas->GetChild(1)->name(), "Hidden");
    EXPECT_EQ(canvas->GetChild(2)->name(), "Last");
    EXPECT_TRUE(canvas->GetChild(0)->activeSelf());
    // A child that is inactive still counts and keeps its place among its siblings.
    EXPECT_FALSE(canvas->GetChild(1)->activeSelf());

    // Components come back in the order they are described, so the first is the one with fields
    // and the second is the disabled one.
    auto probes = canvas->GetComponents<SceneProbe>();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0]->count, 7);
    EXPECT_TRUE(probes[0]->enabled());
    EXPECT_FALSE(probes[1]->enabled());
    // Both woke up; only the enabled one was enabled.
    EXPECT_EQ(EventsWith("Canvas."),
              (std::vector<std::string>{"Canvas.Deserialize", "Canvas.Deserialize", "Canvas.Awake",
                                        "Canvas.OnEnable", "Canvas.Awake"}));
    EXPECT_TRUE(log.Lines(LogType::Error).empty());
}

TEST_F(SceneReaderTest, ReadsEveryFieldBeforeAnyObjectWakesAndResolvesForwardReferences) {
    // "Early" points at an object described after it; Awake must already see the reference.
    Build(json::parse(R"([
      {"name": "Early", "components": [{"type": "SceneProbe",
         "fields": {"target": {"ref": "Late/Child"}, "peer": "Late"}}]},
      {"name": "Late", "components": [{"type": "SceneProbe"}],
       "children": [{"name": "Child", "components": [{"type": "SceneProbe"}]}]}
    ])"));

    std::vector<std::string> phases;
    // Cuts each entry after its first dot, so "Early.Deserialize" becomes "Deserialize" and the
    // phases can be compared without regard to the object.
    for (auto& e : Events()) phases.push_back(e.substr(e.find('.') + 1));
    // Three Deserialize calls, then Awake/OnEnable per probe: no handler ran mid-build.
    ASSERT_EQ(phases.size(), 9u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(phases[i], "Deserialize") << i;
    for (int i = 3; i < 9; ++i) EXPECT_NE(phases[i], "Deserialize") << i;

    GameObject* early = GameObject::Find("Early");
    GameObject* late = GameObject::Find("Late");
    ASSERT_TRUE(early && late);
    auto* probe = early->GetComponent<SceneProbe>();
    // The target is given as an object with "ref" and the peer as a plain string; both forms
    // resolve. A peer path names an object, and the reader picks the SceneProbe on it.
    EXPECT_EQ(probe->target.Get(), late->FindChild("Child"));
    EXPECT_EQ(probe->peer.Get(), late->GetComponent<SceneProbe>());
    // The probe stored these ids inside its own Awake. Checking only target and peer would not do,
    // since they could have been filled in after it woke.
    EXPECT_EQ(probe->targetAtAwake, late->FindChild("Child")->instanceId());
    EXPECT_EQ(probe->peerAtAwake, late->GetComponent<SceneProbe>()->instanceId());
}

TEST_F(SceneReaderTest, TemplateReferencesAreRelativeToTheTemplateRoot) {
    // A scene object with the same name as a template child must not be picked up.
    Build(json::parse(R"([{"name": "Panel"}])"));
    engine::ObjectTemplate popup("Popup");
    // The paths here start below the template root: "Panel/Button" does not mention Popup. The
    // decoy Panel in the scene has no Button, so a lookup that went through the scene would not
    // find the target.
    popup.description = json::parse(R"({
      "name": "Popup",
      "components": [{"type": "SceneProbe", "fields": {"target": {"ref": "Panel/Button"}, "peer": ""}}],
      "children": [{"name": "Panel", "children": [{"name": "Button"}]}]
    })");

    GameObject* parent = GameObject::Create("Holder");
    // The template leaves its parent to the caller: here the instance hangs under Holder, and
    // further down, with no parent given, it lands in the active scene.
    GameObject* made = SceneReader::Instantiate(popup, parent);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), parent);
    auto* probe = made->GetComponent<SceneProbe>();
    EXPECT_EQ(probe->target.Get(), made->FindChild("Panel/Button"));
    EXPECT_EQ(probe->peer.Get(), probe);  // "" is the template root itself

    // Each instance points into itself.
    GameObject* again = SceneReader::Instantiate(popup);
    ASSERT_NE(again, nullptr);
    // Had the references been resolved once and shared, the second instance would point at the
    // first one's button.
    EXPECT_EQ(again->GetComponent<SceneProbe>()->target.Get(), again->FindChild("Panel/Button"));
    EXPECT_EQ(again->scene(), &engine::Engine::Instance().activeScene());
}

TEST_F(SceneReaderTest, SceneReferencesStartAtARootAndAcceptEveryForm) {
    Build(json::parse(R"([
      {"name": "Twin"},
      {"name": "Twin", "children": [{"name": "Deep"}]},
      {"name": "Probe", "components": [{"type": "SceneProbe", "fields": {"target": "/Twin/Deep"}}]},
      {"name": "Lost", "components": [{"type": "SceneProbe", "fields": {"target": {"ref": "Twin/Nowhere"}}}]}
    ])"));
    // The roots keep the order of the description: 0 and 1 are the Twins, 2 is Probe and 3 is
    // Lost.
    auto roots = engine::Engine::Instance().activeScene().GetRootGameObjects();
    // The path is looked for under every root of that name, not only the first.
    EXPECT_EQ(roots[2]->GetComponent<SceneProbe>()->target.Get(), roots[1]->FindChild("Deep"));
    // A path that leads nowhere leaves the reference null and logs a warning, not an error, and
    // the object is still built.
    EXPECT_EQ(roots[3]->GetComponent<SceneProbe>()->target.Get(), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, {"Twin/Nowhere"}), 1);
}

TEST_F(SceneReaderTest, UnknownComponentTypeIsNamedWithItsPathAndSkipped) {
    Build(json::parse(R"([{"name": "Root", "children": [{"name": "Box", "components": [
        {"type": "NoSuchComponent"}, {"type": "SceneProbe", "fields": {"label": "kept"}}]}]}])"));

    GameObject* box = GameObject::Find("Root/Box");
    ASSERT_NE(box, nullptr);
    // The unknown entry leaves no placeholder behind; the probe listed after it is the sole
    // component.
    EXPECT_EQ(box->components().size(), 1u);
    EXPECT_EQ(box->GetComponent<SceneProbe>()->label, "kept");
    EXPECT_EQ(log.Count(LogType::Error, {"NoSuchComponent", "Root/Box"}), 1);
    // One bad component gives exactly one error, so the skipped part sets off no further messages.
    EXPECT_EQ(log.Lines(LogType::Error).size(), 1u);
}

TEST_F(SceneReaderTest, MalformedPartsLogAnErrorAndTheRestIsBuilt) {
    struct Case {
        const char* what;
        const char* object;  // one root object; a probe named "Ok" must still be built
        const char* errorPart;
    };
    // Each description has one fault and a valid probe on "Ok". The last column is text that the
    // error must contain, mostly the name of the faulty key.
    const Case cases[] = {
        {"components not an array", R"({"name": "Wrap", "components": {"type": "SceneProbe"},
            "children": [{"name": "Ok", "components": [{"type": "SceneProbe"}]}]})", "components"},
        {"component not an object", R"({"name": "Ok", "components": [5, {"type": "SceneProbe"}]})", "Ok"},
        {"component without type", R"({"name": "Ok", "components": [{"fields": {}}, {"type": "SceneProbe"}]})",
         "no type"},
        {"children not an array", R"({"name": "Ok", "children": "Kid", "components": [{"type": "SceneProbe"}]})",
         "children"},
        {"child not an object", R"({"name": "Ok", "children": [null, {"name": "Kid"}],
            "components": [{"type": "SceneProbe"}]})", "child"},
        {"position of strings", R"({"name": "Ok", "position": ["a", 1, 2], "components": [{"type": "SceneProbe"}]})",
         "position"},
        {"scale too long", R"({"name": "Ok", "scale": [1, 1, 1, 1], "components": [{"type": "SceneProbe"}]})",
         "scale"},
        {"active not a boolean", R"({"name": "Ok", "active": "yes", "components": [{"type": "SceneProbe"}]})",
         "active"},
        {"enabled not a boolean", R"({"name": "Ok", "components": [{"type": "SceneProbe", "enabled": 0}]})",
         "enabled"},
        {"fields not an object", R"({"name": "Ok", "components": [{"type": "SceneProbe", "fields": [1]}]})",
         "fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty scene; otherwise Find could return the "Ok" built by the
        // case before.
        engine::Engine::Reset(engine::ClockKind::Virtual);
        log.Clear();
        ASSERT_NO_THROW(Build(json::array({json::parse(c.object)})));
        // In the first case "Ok" is a child of Wrap, so its being found shows that children are
        // built even when the parent's components are unusable.
        GameObject* ok = GameObject::Find("Ok");
        ASSERT_NE(ok, nullptr);
        EXPECT_NE(ok->GetComponent<SceneProbe>(), nullptr);
        EXPECT_TRUE(ok->activeSelf());
        // A bad vector is dropped whole: ["a", 1, 2] leaves the position at zero instead of
        // setting y and z. In the same way four scale values leave the scale at one.
        EXPECT_EQ(ok->localPosition, engine::Vector3::zero());
        EXPECT_EQ(ok->localScale, engine::Vector3::one());
        // At least one error is enough here, as the number may differ between cases. The first
        // logged line is printed if the expected text is absent.
        EXPECT_GE(log.Count(LogType::Error, {c.errorPart}), 1) << (log.Lines(LogType::Error).empty() ? "no error" : log.Lines(LogType::Error)[0]);
    }
}

TEST_F(SceneReaderTest, DescriptionsOfTheWrongShapeBuildNothingAndDoNotThrow) {
    // In order: an array in place of the scene, a bare string, "objects" holding an object instead
    // of an array, and an array whose entries are not objects.
    const json shapes[] = {json::array({1, 2}), json("scene"), json{{"objects", {{"name", "x"}}}},
                           json{{"objects", json::array({3, "x"})}}};
    for (const json& shape : shapes) {
        SCOPED_TRACE(shape.dump());
        log.Clear();
        engine::Scene& scene = engine::Engine::Instance().activeScene();
        ASSERT_NO_THROW(SceneReader::BuildScene(shape, scene, nullptr));
        EXPECT_TRUE(scene.roots().empty());
        EXPECT_GE(log.Lines(LogType::Error).size(), 1u);
    }
    log.Clear();
    // A single object has no scene to leave empty, so the failure shows as a null result, which
    // callers must check.
    EXPECT_EQ(SceneReader::BuildObject(json::array(), nullptr, nullptr), nullptr);
    EXPECT_EQ(log.Lines(LogType::Error).size(), 1u);
}

TEST_F(SceneReaderTest, AComponentThatFailsToReadItsFieldsIsReportedAndTheBuildGoesOn) {
    Build(json::parse(R"([
      {"name": "Bad", "components": [{"type": "ThrowingProbe"}, {"type": "SceneProbe", "fields": {"count": 2}}]},
      {"name": "Good", "components": [{"type": "SceneProbe", "fields": {"count": 3}}]}
    ])"));
    // The throw costs only the component that raised it: the probe beside it on the same object
    // still reads its count.
    EXPECT_EQ(GameObject::Find("Bad")->GetComponent<SceneProbe>()->count, 2);
    EXPECT_EQ(GameObject::Find("Good")->GetComponent<SceneProbe>()->count, 3);
    EXPECT_EQ(log.Count(LogType::Error, {"ThrowingProbe", "Bad"}), 1);
    // Construction ended despite the throw: a component added now comes to life at once.
    Events().clear();
    // Awake is held back while a build runs. If the exception had skipped the end of that state,
    // this new component would never log its Awake.
    GameObject::Create("After")->AddComponent<SceneProbe>();
    EXPECT_EQ(Events(), (std::vector<std::string>{"After.Awake", "After.OnEnable"}));
}

TEST_F(SceneReaderTest, AssetsResolveThroughTheResolverAndMissingOnesWarn) {
    auto texture = std::make_shared<engine::Texture2D>("logo");
    // Captures texture by reference, so the resolver must not outlive this test. An unknown key
    // returns null, which is how a resolver says that it has no such asset.
    engine::AssetResolver resolver = [&](const std::string& key) -> std::shared_ptr<engine::Asset> {
        return key == "logo" ? texture : nullptr;
    };
    Build(json::parse(R"([
      {"name": "Found", "components": [{"type": "SceneProbe", "fields": {"icon": {"asset": "logo"}}}]},
      {"name": "Missing", "components": [{"type": "SceneProbe", "fields": {"icon": {"asset": "nope"}}}]}
    ])"),
          resolver);
    // Compares the shared pointers, so the probe must hold the very object the resolver returned
    // and not a copy.
    EXPECT_EQ(GameObject::Find("Found")->GetComponent<SceneProbe>()->icon, texture);
    EXPECT_EQ(GameObject::Find("Missing")->GetComponent<SceneProbe>()->icon, nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, {"nope"}), 1);

    // Without a resolver every asset is missing.
    engine::Engine::Reset(engine::ClockKind::Virtual);
    log.Clear();
    Build(json::parse(R"([{"name": "Bare", "components": [{"type": "SceneProbe", "fields": {"icon": {"asset": "logo"}}}]}])"));
    EXPECT_EQ(GameObject::Find("Bare")->GetComponent<SceneProbe>()->icon, nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, {"logo"}), 1);
}

TEST_F(SceneReaderTest, TypedAssetLookupRejectsAnAssetOfAnotherKind) {
    // Gives a TextAsset for whatever key is asked, so the lookup as Texture2D does receive an
    // asset and has to refuse it by its type.
    engine::AssetResolver resolver = [](const std::string&) -> std::shared_ptr<engine::Asset> {
        return std::make_shared<engine::TextAsset>("words");
    };
    GameObject* object = SceneReader::BuildObject(
        json::parse(R"({"name": "Typed", "components": [{"type": "TypedAssetProbe", "fields": {"a": {"asset": "k"}}}]})"),
        nullptr, resolver);
    ASSERT_NE(object, nullptr);
    auto* probe = object->GetComponent<TypedAssetProbe>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->texture, nullptr);
    ASSERT_NE(probe->text, nullptr);
    EXPECT_EQ(probe->text->name, "words");
}

// Read is static and is given only the fields, a key and the output, so these checks need no
// engine fixture. Each output starts with a marker value, which must survive when the field is
// missing or does not fit.
TEST(SceneReaderReadTest, ReadsFittingValuesAndLeavesEverythingElseUnchanged) {
    const json fields = json::parse(R"({
      "i": 3, "iw": 3.0, "ifrac": 3.5, "istr": "3", "ibig": 5000000000, "ineg": -4,
      "f": 2, "ff": 0.25, "fstr": "x",
      "b": true, "bnum": 1,
      "s": "hello", "snum": 5,
      "v2": [1, 2], "v2short": [1], "v2bad": [1, "x"],
      "v3": [1, 2, 3], "v3xy": [4, 5], "v3long": [1, 2, 3, 4],
      "c": [0.5, 0.25, 0.125, 0.75], "crgb": [0, 0, 0], "cshort": [1, 1],
      "r": [1, 2, 30, 40], "rshort": [1, 2, 3]
    })");

    struct IntCase { const char* key; int expected; };
    // A whole number written as 3.0 is accepted, but 3.5 is not rounded and "3" is not parsed.
    // 5000000000 is beyond the largest 32-bit int, 2147483647, so it is refused rather than cut
    // down. All of these keep the marker -1.
    for (IntCase c : {IntCase{"i", 3}, {"iw", 3}, {"ifrac", -1}, {"istr", -1}, {"ibig", -1}, {"ineg", -4},
                      {"missing", -1}}) {
        int out = -1;
        SceneReader::Read(fields, c.key, out);
        EXPECT_EQ(out, c.expected) << c.key;
    }
    struct FloatCase { const char* key; float expected; };
    // The integer 2 is accepted for a float, but a boolean is not taken as 1. The values chosen
    // are exact in binary, so float and double can be compared with plain equality.
    for (FloatCase c : {FloatCase{"f", 2.0f}, {"ff", 0.25f}, {"fstr", -1.0f}, {"b", -1.0f}}) {
        float out = -1;
        SceneReader::Read(fields, c.key, out);
        EXPECT_EQ(out, c.expected) << c.key;
        double d = -1;
        SceneReader::Read(fields, c.key, d);
        EXPECT_EQ(d, static_cast<double>(c.expected)) << c.key;
    }

    bool flag = false;
    SceneReader::Read(fields, "b", flag);
    EXPECT_TRUE(flag);
    flag = false;
    // The flag is set back to false first, so a number 1 taken as true would show.
    SceneReader::Read(fields, "bnum", flag);
    EXPECT_FALSE(flag);

    std::string text = "keep";
    SceneReader::Read(fields, "snum", text);
    EXPECT_EQ(text, "keep");
    SceneReader::Read(fields, "s", text);
    EXPECT_EQ(text, "hello");

    struct V2Case { const char* key; engine::Vector2 expected; };
    // Exactly two numbers are needed: three are refused, and [1, "x"] must leave {9, 9} and not
    // the half-written {1, 9}.
    for (V2Case c : {V2Case{"v2", {1, 2}}, {"v2short", {9, 9}}, {"v2bad", {9, 9}}, {"v3", {9, 9}}, {"s", {9, 9}}}) {
        engine::Vector2 out{9, 9};
        SceneReader::Read(fields, c.key, out);
        EXPECT_EQ(out, c.expected) << c.key;
    }
    struct V3Case { const char* key; engine::Vector3 expected; };
    // Two numbers set x and y and keep the z already there, so [4, 5] over {9, 9, 9} gives {4, 5,
    // 9}. One number or four change nothing.
    for (V3Case c : {V3Case{"v3", {1, 2, 3}}, {"v3xy", {4, 5, 9}}, {"v3long", {9, 9, 9}}, {"v2short", {9, 9, 9}}}) {
        engine::Vector3 out{9, 9, 9};
        SceneReader::Read(fields, c.key, out);
        EXPECT_EQ(out, c.expected) << c.key;
    }
    struct ColorCase { const char* key; engine::Color expected; };
    // Three numbers set red, green and blue and keep the current alpha, here 0.5 and not a default
    // of 1. Two numbers are too few and change nothing.
    for (ColorCase c : {ColorCase{"c", {0.5f, 0.25f, 0.125f, 0.75f}}, {"crgb", {0, 0, 0, 0.5f}},
                        {"cshort", {0.5f, 0.5f, 0.5f, 0.5f}}}) {
        engine::Color out{0.5f, 0.5f, 0.5f, 0.5f};
        SceneReader::Read(fields, c.key, out);
        EXPECT_EQ(out, c.expected) << c.key;
    }
    engine::Rect rect{9, 9, 9, 9};
    // A rectangle has no short form: with three numbers all four parts stay at 9.
    SceneReader::Read(fields, "rshort", rect);
    EXPECT_EQ(rect, (engine::Rect{9, 9, 9, 9}));
    SceneReader::Read(fields, "r", rect);
    EXPECT_EQ(rect, (engine::Rect{1, 2, 30, 40}));

    // Fields that are not an object leave everything alone.
    int untouched = 8;
    SceneReader::Read(json::array({1}), "i", untouched);
    // A default-constructed json is null, as for a component described without fields.
    SceneReader::Read(json(), "i", untouched);
    EXPECT_EQ(untouched, 8);
}

TEST_F(SceneReaderTest, AnObjectBuiltUnderAnInactiveParentWakesWhenTheParentIsActivated) {
    GameObject* parent = GameObject::Create("Parent");
    // Must come before the build, so that the new object is inactive in the hierarchy from the
    // start although its own flag is true.
    parent->SetActive(false);
    GameObject* built = SceneReader::BuildObject(
        json::parse(R"({"name": "Built", "components": [{"type": "SceneProbe"}],
                        "children": [{"name": "Asleep", "active": false, "components": [{"type": "SceneProbe"}]}]})"),
        parent, nullptr);
    ASSERT_NE(built, nullptr);
    // Fields are read even while the object sleeps, but Awake and OnEnable wait until it becomes
    // active.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Built.Deserialize", "Asleep.Deserialize"}));
    Events().clear();
    parent->SetActive(true);
    // Asleep logs nothing, because its own flag is still false: activating an ancestor wakes only
    // those below it that are active themselves.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Built.Awake", "Built.OnEnable"}));
}

TEST_F(SceneReaderTest, RootsGoIntoTheSceneBeingBuiltEvenWhenItIsNotTheActiveOne) {
    // Adding a scene does not make it the active one, so a reader that placed roots in the active
    // scene would fail the checks below.
    engine::Scene& extra = engine::Engine::Instance().AddScene("Extra");
    SceneReader::BuildScene(json::parse(R"({"objects": [{"name": "A"}, {"name": "B"}]})"), extra, nullptr);
    EXPECT_EQ(extra.roots().size(), 2u);
    EXPECT_TRUE(engine::Engine::Instance().activeScene().roots().empty());
    // Find also reaches objects in loaded scenes other than the active one.
    EXPECT_EQ(GameObject::Find("B")->scene(), &extra);
}

} // namespace
