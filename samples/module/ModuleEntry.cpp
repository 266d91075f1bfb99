// The sample code module's identity: the hub loads it only when the version of the module
// agreement it was built for is the hub's own. Its pages' components live in the other files of
// this folder and register themselves as the module loads.
#include "services/codeloader/ModuleAbi.h"

HUBKIT_CODE_MODULE("MainApp", "1.0.0");
