// A small code module for the loader's tests: what it registers and what it sees of the host
// shows in log lines starting with "TestModule:".
#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"
#include "engine/ui/UIEvent.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "hub/ui/AudioManager.h"
#include "services/codeloader/ModuleAbi.h"

#include <cstdio>
#include <string>

HUBKIT_CODE_MODULE("TestModule", "1.2.3");

namespace testmodule {

std::string Address(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

class TestModuleProbe : public engine::Component {
public:
    std::string label = "unset";

    void Awake() override { engine::Log::Info("TestModule: awake " + label); }
    void Start() override {
        engine::Log::Info("TestModule: singletons store=" + Address(&hub::SQLite::Instance()) +
                          " bundles=" + Address(hub::AssetBundleManager::Instance()) +
                          " audio=" + Address(hub::AudioManager::Instance()));
    }
    void OnProbeClicked() { engine::Log::Info("TestModule: clicked " + label); }
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override {
        (void)reader;
        engine::SceneReader::Read(fields, "label", label);
    }
};

// Tries to take the host's "Image" component and its launch page's play handler.
class ImpostorImage : public engine::Component {};

HUBKIT_REGISTER_COMPONENT(TestModuleProbe, "TestModuleProbe");
HUBKIT_REGISTER_ACTION(TestModuleProbe, OnProbeClicked);
HUBKIT_REGISTER_COMPONENT(ImpostorImage, "Image");
using Page = hub::MainAppLaunchPageManager;
HUBKIT_REGISTER_ACTION(Page, OnClickPlay);

} // namespace testmodule
