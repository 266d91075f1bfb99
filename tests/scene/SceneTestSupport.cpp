/*
 * Gives the scene tests their probe components and the fixture that resets the state they share.
 * Probes append "object.event" entries to one process-wide log, which tests read through Events()
 * or filter with EventsWith. SetUp and TearDown both reset the engine, clear SceneManager and
 * empty that log, so nothing carries over between tests.
 */
#include "scene/SceneTestSupport.h"

#include "engine/core/ComponentRegistry.h"

namespace scenetest {

HUBKIT_REGISTER_COMPONENT(SceneProbe, "SceneProbe");
HUBKIT_REGISTER_COMPONENT(UncopyableProbe, "UncopyableProbe");
HUBKIT_REGISTER_COMPONENT(ThrowingProbe, "ThrowingProbe");

std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

std::vector<std::string> EventsWith(const std::string& part) {
    std::vector<std::string> out;
    for (auto& e : Events())
        if (e.find(part) != std::string::npos) out.push_back(e);
    return out;
}

void SceneProbe::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    Record("Deserialize");
    engine::SceneReader::Read(fields, "count", count);
    engine::SceneReader::Read(fields, "speed", speed);
    engine::SceneReader::Read(fields, "label", label);
    engine::SceneReader::Read(fields, "offset", offset);
    engine::SceneReader::Read(fields, "tint", tint);
    // The contains checks are required: fields is const, and operator[] on a const json must not
    // be given a missing key. A reference that is not described keeps its old value.
    if (fields.contains("target")) target = reader.Object(fields["target"]);
    if (fields.contains("peer")) peer = reader.Component<SceneProbe>(fields["peer"]);
    if (fields.contains("icon")) icon = reader.AssetOf(fields["icon"]);
}

void SceneProbe::RemapReferences(const engine::ReferenceMap& map) {
    // Only these two members refer to scene objects; the icon is a shared asset and stays as it
    // is.
    engine::RemapRef(target, map);
    engine::RemapRef(peer, map);
}

void SceneProbe::Awake() {
    // Keeps the ids as they are at this moment, so a test can tell a reference set before waking
    // from one set later.
    targetAtAwake = target.id();
    peerAtAwake = peer.id();
    Record("Awake");
}

void SceneProbe::Record(const std::string& event) const {
    Events().push_back((gameObject() ? gameObject()->name() : std::string("?")) + "." + event);
}

void ThrowingProbe::Deserialize(const nlohmann::json& fields, engine::SceneReader&) {
    // at() on a missing key throws, as a component reading a required field would.
    (void)fields.at("required").get<int>();
}

void SceneFixture::SetUp() {
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::SceneManager::Clear();
    Events().clear();
}

void SceneFixture::TearDown() {
    // Destroying the remaining objects can make probes log again, so the events are cleared after
    // the reset.
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::SceneManager::Clear();
    Events().clear();
}

} // namespace scenetest
