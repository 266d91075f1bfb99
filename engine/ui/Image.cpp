/*
 * Holds the image's fill and sizing logic and reads its fields on top of those of Graphic. The
 * fill fraction passes through SetFillAmount on every write, so a scene description is clamped
 * like a call from code.
 */
#include "engine/ui/Image.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"
#include "engine/ui/RectTransform.h"

#include <algorithm>

namespace engine {

HUBKIT_REGISTER_COMPONENT(Image, "Image");

void Image::SetFillAmount(float value) { fillAmount_ = std::clamp(value, 0.0f, 1.0f); }

void Image::SetNativeSize() {
    RectTransform* node = rectTransform();
    if (!sprite || !node) return;
    node->SetSizeDelta({sprite->rect.width, sprite->rect.height});
}

void Image::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    Graphic::Deserialize(fields, reader);
    // Checked first so that a description without a sprite keeps the one already set.
    if (fields.contains("sprite")) sprite = reader.AssetAs<Sprite>(fields["sprite"]);
    // An unknown name or number is logged and leaves the current type, as with fillMethod below.
    ReadEnum(fields, "type", type,
             {{"Simple", ImageType::Simple},
              {"Sliced", ImageType::Sliced},
              {"Tiled", ImageType::Tiled},
              {"Filled", ImageType::Filled}},
             "Image");
    ReadEnum(fields, "fillMethod", fillMethod,
             {{"Horizontal", FillMethod::Horizontal},
              {"Vertical", FillMethod::Vertical},
              {"Radial90", FillMethod::Radial90},
              {"Radial180", FillMethod::Radial180},
              {"Radial360", FillMethod::Radial360}},
             "Image");
    SceneReader::Read(fields, "fillOrigin", fillOrigin);
    SceneReader::Read(fields, "fillClockwise", fillClockwise);
    SceneReader::Read(fields, "preserveAspect", preserveAspect);
    // Read into a local and then set through the clamp: 2.5 in a description becomes 1.
    float amount = fillAmount_;
    SceneReader::Read(fields, "fillAmount", amount);
    SetFillAmount(amount);
}

} // namespace engine
