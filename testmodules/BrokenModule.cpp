// A code module that registers a component and a button handler and then fails to load: built
// with HUBKIT_TESTMODULE_WRONG_ABI it tells another ABI version, with HUBKIT_TESTMODULE_NO_ENTRY
// it has no info function.
#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"
#include "engine/ui/UIEvent.h"
#include "services/codeloader/ModuleAbi.h"

#if defined(HUBKIT_TESTMODULE_WRONG_ABI)
extern "C" __attribute__((visibility("default"))) HubkitModuleInfo hubkit_module_info() {
    return HubkitModuleInfo{HUBKIT_MODULE_ABI_VERSION + 1, "BrokenModule", "0"};
}
#endif

namespace brokenmodule {

class BrokenModuleProbe : public engine::Component {
public:
    void OnBrokenClicked() {}
};

HUBKIT_REGISTER_COMPONENT(BrokenModuleProbe, "BrokenModuleProbe");
HUBKIT_REGISTER_ACTION(BrokenModuleProbe, OnBrokenClicked);

// Says each time the library's static initialisers run: a file mapped twice would run them twice.
const bool initialised = (engine::Log::Debug("BrokenModule: initialised"), true);

} // namespace brokenmodule
