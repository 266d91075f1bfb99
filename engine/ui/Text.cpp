/*
 * Fills a text label from a scene description, after the base graphic has read its own fields from
 * the same object.
 */
#include "engine/ui/Text.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"

namespace engine {

HUBKIT_REGISTER_COMPONENT(Text, "Text");

void Text::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    Graphic::Deserialize(fields, reader);
    SceneReader::Read(fields, "text", text);
    // Without the key the current font stays; with it, the font becomes whatever the reader
    // returns.
    if (fields.contains("font")) font = reader.AssetAs<Font>(fields["font"]);
    SceneReader::Read(fields, "fontSize", fontSize);
    // Scenes select an alignment by these spellings, so a new TextAnchor value needs an entry here
    // before a description can name it.
    ReadEnum(fields, "alignment", alignment,
             {{"UpperLeft", TextAnchor::UpperLeft},
              {"UpperCenter", TextAnchor::UpperCenter},
              {"UpperRight", TextAnchor::UpperRight},
              {"MiddleLeft", TextAnchor::MiddleLeft},
              {"MiddleCenter", TextAnchor::MiddleCenter},
              {"MiddleRight", TextAnchor::MiddleRight},
              {"LowerLeft", TextAnchor::LowerLeft},
              {"LowerCenter", TextAnchor::LowerCenter},
              {"LowerRight", TextAnchor::LowerRight}},
             "Text");
    SceneReader::Read(fields, "lineSpacing", lineSpacing);
    SceneReader::Read(fields, "richText", richText);
}

} // namespace engine
