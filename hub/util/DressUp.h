#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {
class Armature;
}

namespace hub {

// The avatar dress-up loaders that sub apps share: the avatar records in the key/value store,
// and clothes, skin tones and decorations put onto an avatar rig from the main app's raw model
// folder ("mainappraw/model/<shape>/..."). Images load through the resource manager's direct
// texture loads and are swapped into the rig's named attachments as they arrive, in the order
// the loads complete; a completion whose rig is gone does nothing. Main thread only.
class DressUp {
public:
    // The default body parts (an outfit's image for one of them goes to the part's "1" layer),
    // the layers an outfit hides before dressing, and every layer a full reset hides.
    static const std::vector<std::string> defaultCloth;
    static const std::vector<std::string> resetCloth;
    static const std::vector<std::string> allReset;

    // Adds (isNew) or replaces (by its "index" member) one avatar record in the store's
    // "creatplayerconfig" key of table "mainapp", a compact JSON array of objects; with no records
    // yet the array is started with this one. A stored text that is not a JSON array is logged
    // and left as it is.
    static void RefreshPlayerMsg(const std::map<std::string, std::string>& dic, bool isNew = false);

    // Dresses the rig in outfit `url`: each image of ".../<shape>/yifu/<url>/" replaces the
    // attachment named by its file name less the extension. Unless the shape is "et", the outfit
    // layers are hidden first.
    static void LoadPlayerCloth(engine::Armature* armature, const std::string& url, const std::string& shape);
    // Applies skin tone `index`: the images of ".../<shape>/fuse/<index>/", by attachment name.
    static void ChangePlayerFuse(engine::Armature* armature, int32_t index, const std::string& shape);
    // Puts decoration `url` ("group/kind/number") on the attachment `type`, with the back layer
    // some hair styles and crowns have.
    static void ChangePlayerDeco(engine::Armature* armature, const std::string& type, const std::string& url,
                                 const std::string& shape);
};

} // namespace hub
