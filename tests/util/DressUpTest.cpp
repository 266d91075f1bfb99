/*
 * Runs the dress-up loaders against small PNG files in a temporary folder and a rig of RawImage
 * layers, then reads back which layers are shown and how wide their textures are. A typical test
 * builds the rig, writes images, calls a loader, checks what was hidden at once, lets frames run
 * so the images arrive, and checks again. The width of each image acts as its identity, so a wrong
 * source file shows up as a wrong number. Tests of stored player records go through the SQLite
 * store instead and compare the exact JSON text. The platform must be set before images are
 * written, because it selects the folder they go to.
 */
#include "assets/ResManagerFixture.h"
#include "support/TestWorld.h"

#include "engine/anim/Armature.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/ui/RawImage.h"
#include "hub/core/SQLite.h"
#include "hub/util/DressUp.h"
#include "hub/util/Util.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using hub::DressUp;

TEST(DressUpListsTest, PartNames) {
    EXPECT_EQ(DressUp::defaultCloth, (std::vector<std::string>{"dabil", "dabir", "xiaobil", "xiaobir", "xiaotuil",
                                                                "xiaotuir", "datuil", "datuir"}));
    // ASSERT rather than EXPECT, because the code below indexes the list and does iterator
    // arithmetic up to offset 8; a shorter list would be read past its end.
    ASSERT_EQ(DressUp::resetCloth.size(), 11u);
    // The first eight entries follow the order of defaultCloth with "1" added, so "dabil" at index
    // 0 pairs with "dabil1" at index 0. Reordering one list alone breaks this.
    for (size_t i = 0; i < DressUp::defaultCloth.size(); ++i)
        EXPECT_EQ(DressUp::resetCloth[i], DressUp::defaultCloth[i] + "1");
    EXPECT_EQ(std::vector<std::string>(DressUp::resetCloth.begin() + 8, DressUp::resetCloth.end()),
              (std::vector<std::string>{"yifuback", "handl2", "handr2"}));
    // 18 is the 11 outfit layers followed by 7 more. As above, the size has to hold before the
    // ranges below are formed.
    ASSERT_EQ(DressUp::allReset.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(DressUp::allReset.begin(), DressUp::allReset.begin() + 11), DressUp::resetCloth);
    EXPECT_EQ(std::vector<std::string>(DressUp::allReset.begin() + 11, DressUp::allReset.end()),
              (std::vector<std::string>{"crownback", "crown", "qita", "biaoqing", "huzi", "earing", "yanjing"}));
}

class DressUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name make a clash between test processes running at the same
        // time very unlikely.
        dir_ = fs::temp_directory_path() / ("hubkit-dressup-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "StreamingAssets");
        hubtest::ResetWorld(dir_ / "data", dir_ / "StreamingAssets");
        // Android makes ModelRoot resolve to the data folder, which is what the tests get unless
        // they set another platform.
        engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    }
    void TearDown() override {
        hubtest::ClearWorld();
        engine::Application::Reset();
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // ---- The store

    static std::string Stored() {
        // Two markers keep the odd cases apart: "<absent>" is the default handed in for a missing
        // key, and "<null>" stands for an empty optional. Neither matches a text the tests store.
        return hub::SQLite::Instance().GetValue("mainapp", "creatplayerconfig", "<absent>").value_or("<null>");
    }
    static void Store(const std::string& text) { hub::SQLite::Instance().SetValue("mainapp", "creatplayerconfig", text); }

    // ---- The model folder and the rig

    // Where the model lives for the platform: the persistent data folder on a device, the
    // streaming-assets folder in the editor.
    fs::path ModelRoot() const {
        const bool editor = engine::Application::platform() == engine::RuntimePlatform::LinuxEditor;
        return dir_ / (editor ? "StreamingAssets" : "data") / "mainappraw" / "model";
    }
    // A w x 1 image, so a texture tells which file it came from by its width.
    void Image(const std::string& relative, int width) {
        // The root is worked out on each call from the current platform, so an image written
        // before SetPlatform may land in a folder the loader will not read.
        fs::path file = ModelRoot() / relative;
        fs::create_directories(file.parent_path());
        const auto bytes = restest::Png(width, 1);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before a loader can open it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    // A rig with every layer the loaders name, each a RawImage, all shown.
    engine::Armature* MakeRig() {
        GameObject* root = GameObject::Create("Avatar");
        auto* rig = root->AddComponent<engine::Armature>();
        // allReset already contains the "1" layers of the outfit, so adding the 8 body parts and 5
        // further names gives 18 + 8 + 5 = 31 layers with no duplicates.
        std::vector<std::string> names = DressUp::allReset;
        for (const auto& name : DressUp::defaultCloth) names.push_back(name);
        for (const char* name : {"hair", "hairback", "coat", "lian", "yifu"}) names.push_back(name);
        for (const auto& name : names) {
            GameObject* graphic = GameObject::Create(name, root);
            graphic->AddComponent<engine::RawImage>();
            rig->SetAttachment(name, graphic);
        }
        return rig;
    }
    // The attachment is used without a null check here and in Width, so the name must be one that
    // MakeRig registered.
    static bool Shown(engine::Armature* rig, const std::string& name) {
        return rig->GetAttachmentGraphic(name)->activeSelf();
    }
    // The width of the texture the layer shows; 0 for none.
    static int Width(engine::Armature* rig, const std::string& name) {
        auto& texture = rig->GetAttachmentGraphic(name)->GetComponent<engine::RawImage>()->texture;
        return texture ? texture->width : 0;
    }
    // Loads finish during frames, not inside the loader call, so final states are checked after
    // this. Ten frames is the limit: a load that took longer would look like a missing image.
    static void Settle() { engine::Engine::Instance().RunFrames(10); }

    std::vector<std::string> errors() const { return log_.Lines(engine::LogType::Error); }
    // Constructed with the fixture and therefore already alive during SetUp. The tests here that
    // count errors clear it just before the calls they measure.
    hubtest::LogCapture log_;
    fs::path dir_;
};

TEST_F(DressUpTest, RefreshPlayerMsgAddsAndReplacesRecords) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: no key
        // A std::map iterates in key order, so a written record has its members sorted: index,
        // name and hair come out as hair, index, name.
        std::map<std::string, std::string> record;
        // True appends even if the index already exists; false replaces each record with the same
        // index and leaves the text as it was if there is none.
        bool isNew;
        std::string after;
    };
    const std::string two = R"([{"index":"1","name":"ann"},{"index":"2","name":"bo"}])";
    const Case cases[] = {
        {"no records, replace", nullptr, {{"index", "1"}, {"name", "ann"}}, false, R"([{"index":"1","name":"ann"}])"},
        {"no records, new", nullptr, {{"index", "1"}, {"name", "ann"}}, true, R"([{"index":"1","name":"ann"}])"},
        {"the text null", "null", {{"index", "7"}}, false, R"([{"index":"7"}])"},
        {"replaced in place", two.c_str(), {{"index", "1"}, {"name", "cy"}, {"hair", "3"}}, false,
         R"([{"hair":"3","index":"1","name":"cy"},{"index":"2","name":"bo"}])"},
        {"no match: unchanged", two.c_str(), {{"index", "9"}, {"name", "cy"}}, false, two},
        {"new: appended", two.c_str(), {{"index", "2"}, {"name", "cy"}}, true,
         R"([{"index":"1","name":"ann"},{"index":"2","name":"bo"},{"index":"2","name":"cy"}])"},
        {"every match is replaced", R"([{"index":"1"},{"index":"1","x":"y"}])", {{"index", "1"}, {"name", "z"}},
         false, R"([{"index":"1","name":"z"},{"index":"1","name":"z"}])"},
        {"other members keep their order", R"([{"name":"ann","index":"1"},{"z":"1","a":"2","index":"2"}])",
         {{"index", "1"}}, false, R"([{"index":"1"},{"z":"1","a":"2","index":"2"}])"},
    };
    for (const Case& c : cases) {
        // Removing the key gives the nullptr rows a store without it and keeps the result of one
        // row from becoming the input of the next.
        hub::SQLite::Instance().Delete("mainapp", "creatplayerconfig");
        if (c.stored) Store(c.stored);
        log_.Clear();
        DressUp::RefreshPlayerMsg(c.record, c.isNew);
        EXPECT_EQ(Stored(), c.after) << c.what;
        // A successful refresh also logs one line at Error level, so the exact list is compared
        // instead of expecting no errors.
        EXPECT_EQ(errors(), std::vector<std::string>{"RefreshPlayerMsg-----"}) << c.what;
    }
}

TEST_F(DressUpTest, StoredTextThatIsNotAnArrayIsLoggedAndKept) {
    // In order: an object, unparsable text, a truncated array, a JSON string and empty text. The
    // string differs from the bare text null, which the table above accepts as an empty list.
    for (const char* stored : {R"({"index":"1"})", "not json", "[1,2", "\"null\"", ""}) {
        Store(stored);
        log_.Clear();
        DressUp::RefreshPlayerMsg({{"index", "1"}}, true);
        EXPECT_EQ(Stored(), stored);
        // The size is asserted first because errors()[0] is read next. Exactly one line also means
        // that the usual "RefreshPlayerMsg-----" line is not logged separately on this path.
        ASSERT_EQ(errors().size(), 1u) << stored;
        EXPECT_NE(errors()[0].find("not a JSON array"), std::string::npos) << errors()[0];
    }
}

TEST_F(DressUpTest, AnOutfitSetsItsLayersOnAnyPlatform) {
    for (auto platform : {engine::RuntimePlatform::Android, engine::RuntimePlatform::LinuxEditor}) {
        // This comes before the Image calls so that the second pass writes to and reads from
        // StreamingAssets, untouched by the first pass.
        engine::Application::SetPlatform(platform);
        engine::Armature* rig = MakeRig();
        Image("girl/yifu/3/dabil.png", 11);
        Image("girl/yifu/3/coat.png", 12);
        // Width 13 would appear on the coat if the .meta file were taken for an image; the coat
        // has to end at 12.
        Image("girl/yifu/3/coat.png.meta", 13);
        Image("girl/yifu/3/abc", 14);  // a name too short for an extension
        DressUp::LoadPlayerCloth(rig, "3", "girl");
        // The outfit layers are hidden at once, before any image arrives.
        for (const auto& name : DressUp::resetCloth) EXPECT_FALSE(Shown(rig, name)) << name;
        Settle();
        // dabil.png is a body part name, so the outfit puts it on "dabil1" over the body. coat.png
        // is not in defaultCloth and goes to the layer of its own name.
        EXPECT_TRUE(Shown(rig, "dabil1"));
        EXPECT_EQ(Width(rig, "dabil1"), 11);
        EXPECT_EQ(Width(rig, "dabil"), 0);  // the body's own part stays as it was
        EXPECT_TRUE(Shown(rig, "coat"));
        EXPECT_EQ(Width(rig, "coat"), 12);
        // Hidden by the reset and without an image in this outfit folder, so nothing shows it
        // again.
        EXPECT_FALSE(Shown(rig, "yifuback"));
        // Body parts are not in resetCloth, so an outfit leaves them visible even where it
        // supplies no cover.
        EXPECT_TRUE(Shown(rig, "dabir"));
        GameObject::Destroy(rig->gameObject(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DressUpTest, TheEtShapeKeepsItsLayersAndAMissingOutfitChangesNothing) {
    engine::Armature* rig = MakeRig();
    Image("et/yifu/1/coat.png", 5);
    DressUp::LoadPlayerCloth(rig, "1", "et");
    // Checked before frames run: for "et" the outfit layers are not hidden first, unlike the
    // "girl" case above.
    EXPECT_TRUE(Shown(rig, "yifuback"));
    Settle();
    EXPECT_EQ(Width(rig, "coat"), 5);
    EXPECT_TRUE(Shown(rig, "dabil1"));

    log_.Clear();
    DressUp::LoadPlayerCloth(rig, "404", "girl");
    DressUp::ChangePlayerFuse(rig, 404, "girl");
    Settle();
    // "girl" would normally hide this layer at once. It is still shown, so a missing folder has to
    // be noticed before the reset, or the avatar would lose its clothes.
    EXPECT_TRUE(Shown(rig, "yifuback"));
    EXPECT_EQ(errors().size(), 2u);  // the listing names each missing folder

    // There is nothing to assert with a null rig; the test passes if these calls simply return.
    DressUp::LoadPlayerCloth(nullptr, "1", "et");
    DressUp::ChangePlayerFuse(nullptr, 1, "girl");
    DressUp::ChangePlayerDeco(nullptr, "hair", "hair/girl/3", "girl");
}

// Sub apps call the loaders by their Util names; these are the dress-up code's own.
TEST_F(DressUpTest, TheUtilNamesReachTheSameLoadersAndLists) {
    // Comparing addresses shows that both names refer to the same list object; an equal copy would
    // fail.
    EXPECT_EQ(&hub::Util::defaultCloth, &DressUp::defaultCloth);
    EXPECT_EQ(&hub::Util::resetCloth, &DressUp::resetCloth);
    EXPECT_EQ(&hub::Util::allReset, &DressUp::allReset);

    hub::Util::RefreshPlayerMsg({{"index", "1"}, {"name", "a"}}, true);
    EXPECT_EQ(Stored(), R"([{"index":"1","name":"a"}])");

    engine::Armature* rig = MakeRig();
    Image("girl/yifu/3/coat.png", 12);
    Image("girl/fuse/2/lian.png", 21);
    Image("girl/hair/girl/3.png", 31);
    // Three loads are started before any frame runs, so they are pending together on one rig. The
    // widths 12, 21 and 31 show that each reaches its own layer.
    hub::Util::LoadPlayerCloth(rig, "3", "girl");
    hub::Util::ChangePlayerFuse(rig, 2, "girl");
    hub::Util::ChangePlayerDeco(rig, "hair", "hair/girl/3", "girl");
    Settle();
    EXPECT_EQ(Width(rig, "coat"), 12);
    EXPECT_EQ(Width(rig, "lian"), 21);
    EXPECT_EQ(Width(rig, "hair"), 31);
}

TEST_F(DressUpTest, ASkinToneSetsItsLayersByName) {
    engine::Armature* rig = MakeRig();
    // Hidden beforehand so that the later check proves a tone shows the layers it fills.
    rig->GetAttachmentGraphic("lian")->SetActive(false);
    Image("girl/fuse/2/lian.png", 21);
    Image("girl/fuse/2/dabil.png", 22);  // no "1": a tone paints the body's own part
    // A decoy in another tone's folder: width 23 on the layer would mean the number 2 was not used
    // to choose the folder.
    Image("girl/fuse/1/lian.png", 23);
    DressUp::ChangePlayerFuse(rig, 2, "girl");
    Settle();
    EXPECT_TRUE(Shown(rig, "lian"));
    EXPECT_EQ(Width(rig, "lian"), 21);
    EXPECT_EQ(Width(rig, "dabil"), 22);
    EXPECT_EQ(Width(rig, "dabil1"), 0);
}

TEST_F(DressUpTest, DecorationsAndTheirBackLayers) {
    // Each row names a decoration and what should become of its own layer and its back layer, both
    // right after the call and once the images have arrived.
    struct Case {
        const char* type;
        const char* url;
        const char* back;          // the back layer the type hides first, or ""
        int backWidth;             // 0: stays hidden
        // Checked before any frame runs. Only the "hair/tebie/5" row expects the main layer itself
        // to be hidden at that point.
        std::vector<std::string> hiddenAtOnce;
    };
    // Both the group and the number decide whether there is a back image: "hair/tebie/2" has one
    // while "hair/girl/2" has none, so the number alone is not enough.
    const Case cases[] = {
        {"hair", "hair/girl/3", "hairback", 31, {"hairback"}},
        {"hair", "hair/girl/9", "hairback", 31, {"hairback"}},
        {"hair", "hair/girl/2", "hairback", 0, {"hairback"}},
        {"hair", "hair/tebie/2", "hairback", 31, {"hairback"}},
        {"hair", "hair/tebie/5", "hairback", 0, {"hairback", "hair"}},  // hair comes back with its image
        {"crown", "crown/maozi/11", "crownback", 31, {"crownback"}},
        {"crown", "crown/tebie/10", "crownback", 31, {"crownback"}},
        {"crown", "crown/maozi/3", "crownback", 0, {"crownback"}},
        {"qita", "qita/girl/3", "", 0, {}},
        // Fewer than three parts: no style has a back layer, the decoration itself still loads.
        {"hair", "hair/girl", "hairback", 0, {"hairback"}},
        {"hair", "hair", "hairback", 0, {"hairback"}},
        {"crown", "crown/maozi", "crownback", 0, {"crownback"}},
    };
    for (const Case& c : cases) {
        engine::Armature* rig = MakeRig();
        Image(std::string("girl/") + c.url + ".png", 30);
        // The back image is the url plus "_1", and it is written for each row. A back width of 0
        // therefore means the style rule skipped it, not that the file was absent.
        Image(std::string("girl/") + c.url + "_1.png", 31);
        DressUp::ChangePlayerDeco(rig, c.type, c.url, "girl");
        for (const auto& name : c.hiddenAtOnce) EXPECT_FALSE(Shown(rig, name)) << c.url << " " << name;
        Settle();
        EXPECT_TRUE(Shown(rig, c.type)) << c.url;
        EXPECT_EQ(Width(rig, c.type), 30) << c.url;
        // An empty name means the type has no back layer, and looking it up would find no
        // attachment to read.
        if (*c.back) {
            EXPECT_EQ(Shown(rig, c.back), c.backWidth != 0) << c.url;
            EXPECT_EQ(Width(rig, c.back), c.backWidth) << c.url;
        }
        GameObject::Destroy(rig->gameObject(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DressUpTest, AMissingImageLeavesItsLayerAndAGoneRigIsLeftAlone) {
    engine::Armature* rig = MakeRig();
    DressUp::ChangePlayerDeco(rig, "hair", "hair/girl/3", "girl");  // no images at all
    Settle();
    // The back layer is hidden before its image is requested, so a failed load leaves it hidden,
    // while the front layer stays shown without a texture.
    EXPECT_FALSE(Shown(rig, "hairback"));
    EXPECT_TRUE(Shown(rig, "hair"));
    EXPECT_EQ(Width(rig, "hair"), 0);

    Image("girl/yifu/1/coat.png", 5);
    DressUp::LoadPlayerCloth(rig, "1", "girl");
    // Destroyed after the load starts but before a frame runs, so the load outlives the rig. The
    // pointer must not be used after this, which is why no assertion follows.
    GameObject::Destroy(rig->gameObject(), engine::DestroyMode::Immediate);
    Settle();  // the completion finds no rig
}

// The names come from callers (stored records, a code module): none reaches a file outside the
// model folder, by scheme, absolute path or "..".
TEST_F(DressUpTest, NamesThatLeaveTheModelFolderLoadNothing) {
    engine::Armature* rig = MakeRig();
    Image("girl/hair/girl/3.png", 7);
    fs::create_directories(dir_ / "outside");
    const auto bytes = restest::Png(9, 1);
    std::ofstream(dir_ / "outside" / "x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The extension is left off because the loader adds ".png", so these names would hit the real
    // 9-wide file if they were followed.
    const std::string outside = (dir_ / "outside" / "x").string();
    // The relative name is exact: from data/mainappraw/model/girl, four steps up reach the test
    // folder, and outside/x.png exists there. The last name stays inside the folder but has an
    // empty path part.
    for (const std::string& url : {"file://" + outside, outside, std::string("../../../../outside/x"), std::string("hair//x")}) {
        SCOPED_TRACE(url);
        log_.Clear();
        DressUp::ChangePlayerDeco(rig, "hair", url, "girl");
        DressUp::ChangePlayerDeco(rig, "hair", "hair/girl/3", "../girl");
        DressUp::LoadPlayerCloth(rig, url, "girl");
        DressUp::ChangePlayerFuse(rig, 1, "file://girl");
        Settle();
        // Zero rules out both the 9-wide file outside and the 7-wide one inside.
        EXPECT_EQ(Width(rig, "hair"), 0);
        // One error for each of the four calls above; the log is cleared on each pass so the count
        // does not build up.
        EXPECT_EQ(errors().size(), 4u);
    }
    // A control on the same rig: without it, a loader that refused every name would pass the
    // checks above.
    DressUp::ChangePlayerDeco(rig, "hair", "hair/girl/3", "girl");
    Settle();
    EXPECT_EQ(Width(rig, "hair"), 7) << "a plain name still loads";
}

TEST_F(DressUpTest, TheSampleModelDresses) {
    // Copied under data because the fixture's platform is Android and models are read from there.
    fs::copy(fs::path(HUBKIT_SOURCE_DIR) / "samples/content/mainapp/mainappraw", dir_ / "data" / "mainappraw",
             fs::copy_options::recursive);
    engine::Armature* rig = MakeRig();
    DressUp::LoadPlayerCloth(rig, "1", "sample");
    DressUp::ChangePlayerFuse(rig, 1, "sample");
    DressUp::ChangePlayerDeco(rig, "hair", "hair/girl/3", "sample");
    DressUp::ChangePlayerDeco(rig, "crown", "crown/maozi/3", "sample");
    Settle();
    for (const char* layer : {"dabil1", "yifu", "yifuback", "lian", "hair", "hairback", "crown"}) {
        EXPECT_TRUE(Shown(rig, layer)) << layer;
        // The sample images have no fixed width here, so the check is only that a texture arrived.
        EXPECT_GT(Width(rig, layer), 0) << layer;
    }
    // Hidden by the outfit reset and not filled again, whereas "dabil1" above is. The crown style
    // "maozi/3" has no back layer, as in the decoration table.
    EXPECT_FALSE(Shown(rig, "dabir1"));
    EXPECT_FALSE(Shown(rig, "crownback"));
}

} // namespace
