/*
 * Puts images from the main app's model folder onto an avatar rig's named attachments, and keeps
 * the stored avatar records up to date. The three rig loaders take the same path: refuse a null
 * rig or an unsafe name, build a path under "mainappraw/model/", hide the layers that must not
 * linger, then start the image loads. Layers are hidden at once, while each image is shown from
 * its load's callback, so hiding has to come before the loads start. Outfits and skin tones list a
 * folder and take attachment names from its files; decorations work out their one or two file
 * names from the url.
 */
#include "hub/util/DressUp.h"

#include "engine/anim/Armature.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/assets/ResManager.h"
#include "hub/core/SQLite.h"
#include "hub/base/ContentLayout.h"
#include "hub/util/Util.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace hub {

const std::vector<std::string> DressUp::defaultCloth{"dabil",   "dabir",    "xiaobil", "xiaobir",
                                                     "xiaotuil", "xiaotuir", "datuil",  "datuir"};
// The first eight names are those of defaultCloth with "1" added, the layers LoadPlayerCloth
// dresses. Keep the two lists in step: a default part missing here would keep the previous
// outfit's image whenever the next outfit has none for it.
const std::vector<std::string> DressUp::resetCloth{"dabil1",   "dabir1",   "xiaobil1", "xiaobir1",
                                                   "xiaotuil1", "xiaotuir1", "datuil1", "datuir1",
                                                   "yifuback", "handl2",   "handr2"};
// Holds the whole of resetCloth plus the head and face layers, so a layer added there belongs here
// too.
const std::vector<std::string> DressUp::allReset{"dabil1",   "dabir1",   "xiaobil1",  "xiaobir1", "xiaotuil1",
                                                 "xiaotuir1", "datuil1", "datuir1",   "yifuback", "handl2",
                                                 "handr2",   "crownback", "crown",    "qita",     "biaoqing",
                                                 "huzi",     "earing",   "yanjing"};

namespace {

constexpr const char* kTable = "mainapp";
constexpr const char* kRecordsKey = "creatplayerconfig";
// Doubles as the store's default and as the text of a JSON null, so a missing key and a stored
// "null" both start a new array.
constexpr const char* kNoRecords = "null";
// The ending is cut by length and never compared: "crown.jpg" also gives "crown", but "crown.jpeg"
// would give "crown.".
constexpr size_t kExtensionLength = 4;  // ".png"

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The model folder of `relative` ("mainappraw/model/..."), for listing its files.
std::string ModelFolder(const std::string& relative) {
    if (Util::IsEditor()) return engine::Application::streamingAssetsPath() + "/" + relative;
    return Util::DataPath() + relative;
}

void Hide(engine::Armature& rig, const std::string& name) {
    // A rig without the layer has nothing to hide.
    if (!rig.HasAttachment(name)) return;
    if (engine::GameObject* graphic = rig.GetAttachmentGraphic(name)) graphic->SetActive(false);
}

void ShowAndSet(engine::Armature& rig, const std::string& name, const std::shared_ptr<engine::Texture2D>& texture) {
    engine::ArmatureAttachment attachment = rig.GetAttachment(name);
    engine::GameObject* graphic = attachment.graphic();
    if (!graphic) return;
    // The layer may have been switched off by Hide, so a new texture alone would not make it
    // visible.
    graphic->SetActive(true);
    attachment.SetTexture(texture);
}

// Whether the names a caller gives (a shape, an outfit or decoration path) stay inside the model
// folder: plain relative paths, so no scheme ("file://"), absolute path or ".." reaches another
// file. One that does not is logged and nothing is loaded.
bool InsideModelFolder(const char* loader, std::initializer_list<const std::string*> names) {
    for (const std::string* name : names) {
        if (ContentLayout::IsSafeRelativePath(*name)) continue;
        engine::Log::Error(std::string("DressUp::") + loader + ": \"" + name->substr(0, 200) +
                           "\" is not a path inside the model folder; nothing is loaded");
        return false;
    }
    return true;
}

// Loads one model image; on arrival `apply` runs with the rig, if both are still there.
template <class Apply>
void LoadImage(engine::Armature* armature, const std::string& url, Apply apply) {
    // The load can finish after the rig is destroyed, so the callback holds a reference it can
    // test instead of the raw pointer.
    engine::ObjectRef<engine::Armature> rig(armature);
    ResManager::Instance()->LoadTexture2DFromStreamingAsset(
        url,
        [rig, apply = std::move(apply)](std::shared_ptr<engine::Texture2D> texture) {
            engine::Armature* live = rig.Get();
            // A failed load leaves the layer as it was, so one hidden beforehand stays hidden.
            if (!live || !texture) return;
            apply(*live, texture);
        },
        true, true, {}, true);
}

void LoadInto(engine::Armature* armature, const std::string& url, const std::string& attachment) {
    LoadImage(armature, url, [attachment](engine::Armature& rig, const std::shared_ptr<engine::Texture2D>& texture) {
        ShowAndSet(rig, attachment, texture);
    });
}

// Split at every "/", empty parts kept.
std::vector<std::string> SplitUrl(const std::string& url) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t slash = url.find('/', from);
        // "a//b" gives "a", "" and "b"; an empty url gives one empty part.
        parts.push_back(url.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) return parts;
        from = slash + 1;
    }
}

} // namespace

void DressUp::RefreshPlayerMsg(const std::map<std::string, std::string>& dic, bool isNew) {
    SQLite& store = SQLite::Instance();
    // A stored SQL NULL holds no records, as a missing key does.
    const std::string text = store.GetValue(kTable, kRecordsKey, kNoRecords).value_or(kNoRecords);
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // Every value is stored as a JSON string, "index" included.
    for (const auto& [key, value] : dic) record[key] = value;

    nlohmann::ordered_json records;
    if (text == kNoRecords) {
        records = nlohmann::ordered_json::array({record});
    } else {
        // With exceptions off, malformed text becomes a discarded value, which is not an array, so
        // the check below covers both bad syntax and a wrong shape.
        records = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!records.is_array()) {
            // Writing over it would lose whatever it holds; it stays for someone to look at.
            engine::Log::Error("RefreshPlayerMsg: the stored avatar records are not a JSON array, left as they are: " +
                               text.substr(0, 200));
            return;
        }
        if (isNew) {
            records.push_back(record);
        } else if (auto index = record.find("index"); index != record.end()) {
            for (auto& element : records) {
                if (!element.is_object()) continue;
                auto it = element.find("index");
                // The comparison respects JSON types: a record with "index" "3" replaces each
                // element whose index is the string "3", duplicates included, but not one holding
                // the number 3. Without a match nothing is added.
                if (it != element.end() && *it == *index) element = record;
            }
        }
    }
    engine::Log::Error("RefreshPlayerMsg-----");
    // The replace handler substitutes invalid UTF-8 in a value; the default handler would throw
    // here.
    store.SetValue(kTable, kRecordsKey, records.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void DressUp::LoadPlayerCloth(engine::Armature* armature, const std::string& url, const std::string& shape) {
    if (!armature || !InsideModelFolder("LoadPlayerCloth", {&shape, &url})) return;
    const std::string relative = "mainappraw/model/" + shape + "/yifu/" + url;
    const auto files = Util::GetAllFilesName(ModelFolder(relative));
    // Returning before anything is hidden keeps the current outfit on when the new one's folder is
    // missing.
    if (!files) return;
    if (shape != "et")
        for (const std::string& name : resetCloth) Hide(*armature, name);
    for (const std::string& file : *files) {
        LoadImage(armature, relative + "/" + file,
                  [file](engine::Armature& rig, const std::shared_ptr<engine::Texture2D>& texture) {
                      // Nothing would be left for a name, and for fewer than four characters the
                      // unsigned subtraction below would wrap.
                      if (file.size() <= kExtensionLength) return;
                      // "dabil.png" becomes "dabil" and then goes to "dabil1", while
                      // "yifuback.png" keeps its name and goes to "yifuback".
                      std::string name = file.substr(0, file.size() - kExtensionLength);
                      // An outfit's default parts cover the body's own on their "1" layer.
                      if (Contains(defaultCloth, name)) name += "1";
                      ShowAndSet(rig, name, texture);
                  });
    }
}

// Unlike an outfit, a skin tone hides nothing and adds no "1": "dabil.png" goes to "dabil" itself,
// so the outfit layer "dabil1" keeps its image.
void DressUp::ChangePlayerFuse(engine::Armature* armature, int32_t index, const std::string& shape) {
    if (!armature || !InsideModelFolder("ChangePlayerFuse", {&shape})) return;
    const std::string relative = "mainappraw/model/" + shape + "/fuse/" + std::to_string(index) + "/";
    const auto files = Util::GetAllFilesName(ModelFolder(relative));
    if (!files) return;
    for (const std::string& file : *files) {
        LoadImage(armature, relative + file,
                  [file](engine::Armature& rig, const std::shared_ptr<engine::Texture2D>& texture) {
                      if (file.size() <= kExtensionLength) return;
                      ShowAndSet(rig, file.substr(0, file.size() - kExtensionLength), texture);
                  });
    }
}

void DressUp::ChangePlayerDeco(engine::Armature* armature, const std::string& type, const std::string& url,
                               const std::string& shape) {
    // The type is left out of the path check because it only names an attachment and never becomes
    // part of a file path.
    if (!armature || !InsideModelFolder("ChangePlayerDeco", {&shape, &url})) return;
    // A url with fewer than three parts names no special style: its missing parts read as empty.
    const std::vector<std::string> parts = SplitUrl(url);
    // For "hair/girl/3" the kind is "girl" and the number "3", so "hair/girl/3_1.png" goes to
    // "hairback" and "hair/girl/3.png" to "hair". Numbers are compared as text, so "03" would not
    // match.
    const std::string kind = parts.size() > 1 ? parts[1] : std::string();
    const std::string number = parts.size() > 2 ? parts[2] : std::string();
    const std::string base = "mainappraw/model/" + shape + "/" + url;

    if (type == "hair") {
        // Most styles bring no back image, so without this the previous style's back layer would
        // stay visible.
        Hide(*armature, "hairback");
        const bool girlWithBack = kind == "girl" && (number == "1" || number == "3" || number == "4" ||
                                                     number == "6" || number == "9");
        if (girlWithBack || (kind == "tebie" && number == "2")) LoadInto(armature, base + "_1.png", "hairback");
        // The load at the end still runs for this style, so "hair" is hidden only until its image
        // arrives.
        if (kind == "tebie" && number == "5") {
            Hide(*armature, "hair");
            Hide(*armature, "hairback");
        }
    }
    if (type == "crown") {
        Hide(*armature, "crownback");
        if ((kind == "maozi" && (number == "2" || number == "11")) || (kind == "tebie" && number == "10"))
            LoadInto(armature, base + "_1.png", "crownback");
    }
    LoadInto(armature, base + ".png", type);
}

} // namespace hub
