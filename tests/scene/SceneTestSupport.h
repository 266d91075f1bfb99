#pragma once

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "support/LogCapture.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace scenetest {

// "Object.Event" lines in the order the handlers ran, shared by every probe of a test.
std::vector<std::string>& Events();
// The events whose text contains `part`, in order.
std::vector<std::string> EventsWith(const std::string& part);

// A component with one field of each kind a description can carry. It records its lifecycle and
// what its references held when Awake ran, so tests can tell whether fields were read (and
// references remapped) before the tree came to life.
class SceneProbe : public engine::Component {
public:
    int count = 0;
    float speed = 0;
    std::string label;
    engine::Vector3 offset;
    engine::Color tint;
    engine::ObjectRef<engine::GameObject> target;
    engine::ObjectRef<SceneProbe> peer;
    std::shared_ptr<engine::Asset> icon;

    engine::ObjectId targetAtAwake = 0;
    engine::ObjectId peerAtAwake = 0;

    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
    void RemapReferences(const engine::ReferenceMap& map) override;
    void Awake() override;
    void OnEnable() override { Record("OnEnable"); }
    void OnDisable() override { Record("OnDisable"); }
    void OnDestroy() override { Record("OnDestroy"); }

private:
    void Record(const std::string& event) const;
};

// Registered, but without a copy: instantiation has to skip it.
class UncopyableProbe : public engine::Component {
public:
    UncopyableProbe() = default;
    UncopyableProbe(const UncopyableProbe&) = delete;
};

// Its Deserialize fails the way a component's strict field access does (a JSON type error).
class ThrowingProbe : public engine::Component {
public:
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
};

// A fresh engine on the virtual clock and an empty scene manager for each test, torn down again
// before the test's own state goes away.
class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    hubtest::LogCapture log;
};

} // namespace scenetest
