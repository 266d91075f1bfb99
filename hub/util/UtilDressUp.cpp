#include "hub/util/DressUp.h"
#include "hub/util/Util.h"

namespace hub {

// References to DressUp's lists: bound at constant initialisation, so they are usable from any
// other static initialiser.
const std::vector<std::string>& Util::defaultCloth = DressUp::defaultCloth;
const std::vector<std::string>& Util::resetCloth = DressUp::resetCloth;
const std::vector<std::string>& Util::allReset = DressUp::allReset;

void Util::RefreshPlayerMsg(const std::map<std::string, std::string>& dic, bool isNew) {
    DressUp::RefreshPlayerMsg(dic, isNew);
}

void Util::LoadPlayerCloth(engine::Armature* armature, const std::string& url, const std::string& shape) {
    DressUp::LoadPlayerCloth(armature, url, shape);
}

void Util::ChangePlayerFuse(engine::Armature* armature, int32_t index, const std::string& shape) {
    DressUp::ChangePlayerFuse(armature, index, shape);
}

void Util::ChangePlayerDeco(engine::Armature* armature, const std::string& type, const std::string& url,
                            const std::string& shape) {
    DressUp::ChangePlayerDeco(armature, type, url, shape);
}

} // namespace hub
