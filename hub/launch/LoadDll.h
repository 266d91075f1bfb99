#pragma once

#include "engine/core/Component.h"
#include "engine/base/Result.h"
#include "engine/routine/Routine.h"
#include "services/codeloader/CodeLoader.h"
#include "services/codeloader/CodeSignature.h"

#include <optional>
#include <string>

namespace hub {

// The code loader: its object stays inactive in the launch scene until launch end, and
// activating it loads the run-time code module from the data folder's "bytes/": first the
// metadata images the app settings name ("codeMetadata"), each checked against the running
// process and logged, then the module itself ("codeModule"). With a key set
// ("codeModulePublicKey", "codeModulePublicKeys"), every one of those files must carry a valid
// signature by one of the keys that names it by its path ("bytes/<name>.bytes") and the module
// by its name and version; the module must then report that name and version when it loads, and
// must not be older than the highest version of that module the device accepted before (the
// version loaded is recorded in the data folder's "trust.json"). Otherwise nothing is loaded.
//
// The module is loaded once per process. A file that cannot be read, a refused signature or a
// module that does not load logs one error line with the reason and loads nothing; the hub
// goes on without the module's scenes.
class LoadDll : public engine::Component {
public:
    void Start() override { StartGame(); }
    void StartGame();
    bool started() const { return started_; }

    // The metadata step: each image read, verified and checked in the superset mode, with its
    // log line; an image that fails the check does not stop the rest. An error when an image
    // cannot be read or its signature is refused.
    // With `keys`, each image must be signed for the module `module` names.
    engine::Task<engine::Status> LoadMetadataForAOTAssemblies(std::optional<services::CodeKeyRing> keys,
                                                              services::CodeBinding module);
    engine::Task<engine::Result<services::LoadedModule>> LoadModule(std::optional<services::CodeKeyRing> keys);

    // How this process's last load of a code module ended; nullopt before one ended.
    static const std::optional<engine::Status>& lastOutcome();

private:
    engine::Routine Run();

    bool started_ = false;
};

} // namespace hub
