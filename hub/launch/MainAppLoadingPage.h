#pragma once

#include "engine/core/Component.h"

namespace hub {

// The component of the loading page scene "MainApp_LoadingPage", which `Util::gEnterApp` opens to
// hand over to a sub app. On creation it reads "config.json" again (across frames, without
// holding up its start); on start it releases memory, stops the sounds (the background music
// plays on), clears the named-event bus and creates the loading page object "[LoadingPage]" from
// its bundle. That object survives scene changes; its code (in the run-time code module) reads
// the sub app recorded by gEnterApp and opens it.
//
// Main thread only.
class MainAppLoadingPage : public engine::Component {
public:
    static constexpr const char* kBundle = "mainapp/mainapp_loadingpage_assets.abpack";
    static constexpr const char* kObjectName = "[LoadingPage]";

    void Awake() override;
    void Start() override;
};

} // namespace hub
