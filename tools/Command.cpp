#include "tools/Command.h"

namespace tools {
namespace {

std::vector<CommandRegistration::Setup>& Registry() {
    static std::vector<CommandRegistration::Setup> setups;
    return setups;
}

int& Code() {
    static int code = 0;
    return code;
}

} // namespace

CommandRegistration::CommandRegistration(Setup setup) { Registry().push_back(std::move(setup)); }
const std::vector<CommandRegistration::Setup>& CommandRegistration::All() { return Registry(); }

void SetExitCode(int code) { Code() = code; }
int ExitCode() { return Code(); }

} // namespace tools
