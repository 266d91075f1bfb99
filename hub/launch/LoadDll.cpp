#include "hub/launch/LoadDll.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/platform/ByteBuffer.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/trust/ContentTrust.h"
#include "hub/trust/TrustStore.h"
#include "services/codeloader/SymbolManifest.h"

#include <set>

namespace hub {

HUBKIT_REGISTER_COMPONENT(LoadDll, "LoadDll");

namespace {

using engine::ErrorKind;
using engine::Fail;
using engine::Log;

// Stays nullopt until Finish first runs, and holds the latest outcome after that.
std::optional<engine::Status>& Outcome() {
    static std::optional<engine::Status> outcome;
    return outcome;
}

// The module files loaded in this process, by their setting's name.
std::set<std::string>& LoadedModules() {
    static std::set<std::string> loaded;
    return loaded;
}

// A setting of "Game" reads "<persistent data folder>/bytes/Game.bytes".
std::string CodeFilePath(const std::string& name) {
    return engine::Application::persistentDataPath() + "/bytes/" + name + ".bytes";
}

// A code file read whole, and the part of it to use: its payload once the signature checked out
// with `keys`, or the whole file without its trailer when the app sets no key.
struct CodeFile {
    engine::ByteBuffer bytes;
    std::span<const uint8_t> content;
    services::CodeBinding binding;  // what its signature names; empty without a key
};

engine::Result<CodeFile> ReadCodeFile(const std::string& name, const std::optional<services::CodeKeyRing>& keys) {
    const std::string path = CodeFilePath(name);
    HUBKIT_TRY_ASSIGN(auto read, engine::ByteBuffer::ReadFile(path));
    CodeFile file{std::move(read), {}, {}};
    const std::span<const uint8_t> all(file.bytes.data(), file.bytes.size());
    if (!keys) {
        file.content = services::CodePayload(all);
        return file;
    }
    auto verified = keys->VerifyCode(all);
    if (!verified) return Fail(path + " is refused: " + verified.message(), verified.kind());
    // A signed file served under another file's name is not that file.
    const std::string expected = "bytes/" + name + ".bytes";
    if (verified->binding.file != expected)
        return Fail(path + " is refused: it is signed as \"" + verified->binding.file + "\", not as \"" + expected + "\"",
                    ErrorKind::Refused);
    file.content = verified->payload;
    file.binding = verified->binding;
    return file;
}

// Run ends here for a success and for every failure after the key is looked at, so the log line
// and lastOutcome agree.
void Finish(const engine::Status& outcome, const std::string& module) {
    if (!outcome) Log::Error("LoadDll: the code module \"" + module + "\" is not loaded: " + outcome.message());
    Outcome() = outcome;
}

} // namespace

const std::optional<engine::Status>& LoadDll::lastOutcome() { return Outcome(); }

void LoadDll::StartGame() {
    started_ = true;
    StartRoutine(Run());
}

engine::Task<engine::Status> LoadDll::LoadMetadataForAOTAssemblies(std::optional<services::CodeKeyRing> keys,
                                                                   services::CodeBinding module) {
    const auto mode = services::MetadataMode::Superset;
    for (const auto& name : OperatorSettings::Get().codeMetadata) {
        HUBKIT_CO_TRY_ASSIGN(auto file, ReadCodeFile(name, keys));
        // The images of another module or version do not describe this one.
        if (keys && (file.binding.module != module.module || file.binding.version != module.version))
            co_return Fail(CodeFilePath(name) + " is refused: it is signed for " + file.binding.module + " " +
                               file.binding.version + ", not for " + module.module + " " + module.version,
                           ErrorKind::Refused);
        const std::string_view text(reinterpret_cast<const char*>(file.content.data()), file.content.size());
        const auto check = services::CheckSymbolManifest(name, text, mode);
        const std::string line = "LoadMetadataForAOTAssembly:" + name + ". mode:" + services::MetadataModeName(mode) +
                                 " ret:" + services::MetadataResultName(check.result);
        if (check.result == services::MetadataResult::Ok) {
            Log::Info(line);
            continue;
        }
        Log::Error(line);
        std::string missing;
        for (const auto& symbol : check.missing) missing += "\n" + symbol;
        if (!missing.empty()) Log::Debug("LoadDll: symbols of " + name + " the process lacks:" + missing);
    }
    co_return engine::Status{};
}

engine::Task<engine::Result<services::LoadedModule>> LoadDll::LoadModule(std::optional<services::CodeKeyRing> keys) {
    const std::string& name = OperatorSettings::Get().codeModule;
    HUBKIT_CO_TRY_ASSIGN(auto file, ReadCodeFile(name, keys));
    services::CodeLoadOptions options;
    options.label = name;
    options.cacheFolder = engine::Application::temporaryCachePath();
    if (!keys) co_return services::CodeLoader::Load(file.content, options);

    // A signed module that is older than one accepted before is refused before it runs.
    const std::string dataPath = engine::Application::persistentDataPath();
    const services::CodeBinding binding = file.binding;
    const std::string known = TrustStore::Load(dataPath).ModuleVersion(binding.module);
    if (!known.empty() && TrustStore::CompareVersions(binding.version, known) < 0)
        co_return Fail(CodeFilePath(name) + " is refused: it is " + binding.module + " " + binding.version +
                           ", older than " + known + ", loaded before (a rollback)",
                       ErrorKind::Refused);
    options.accept = [binding](const services::LoadedModule& loaded) -> engine::Status {
        if (loaded.name == binding.module && loaded.version == binding.version) return {};
        return Fail("it reports itself as " + loaded.name + " " + loaded.version + ", but is signed as " +
                        binding.module + " " + binding.version,
                    ErrorKind::Refused);
    };
    auto loaded = services::CodeLoader::Load(file.content, options);
    if (loaded) {
        TrustStore store = TrustStore::Load(dataPath);
        if (auto raised = store.RaiseModuleVersion(loaded->name, loaded->version); !raised)
            Log::Error("LoadDll: " + raised.message());
    }
    co_return loaded;
}

engine::Routine LoadDll::Run() {
    const std::string module = OperatorSettings::Get().codeModule;
    if (module.empty()) {
        Log::Warning("LoadDll: the app sets no code module (\"codeModule\"); none is loaded");
        co_return;
    }
    if (LoadedModules().count(module)) {
        Log::Info("LoadDll: the code module \"" + module + "\" is loaded already");
        co_return;
    }
    std::optional<services::CodeKeyRing> keys;
    services::CodeBinding binding;
    if (!ContentTrust::Required()) {
        ContentTrust::WarnUnverified();
    } else {
        auto ring = ContentTrust::Keys();
        if (!ring) {
            Finish(ring.error(), module);
            co_return;
        }
        keys = *ring;
        // The module's signature names the module and version its images must be signed for.
        auto file = ReadCodeFile(module, keys);
        if (!file) {
            Finish(file.error(), module);
            co_return;
        }
        binding = file->binding;
    }
    const engine::Status metadata = co_await LoadMetadataForAOTAssemblies(keys, binding);
    if (!metadata) {
        Finish(metadata, module);
        co_return;
    }
    const auto loaded = co_await LoadModule(keys);
    if (!loaded) {
        Finish(loaded.error(), module);
        co_return;
    }
    LoadedModules().insert(module);
    Log::Info("LoadDll: loaded the code module \"" + module + "\": " + loaded->name + " " + loaded->version +
              ", through " + loaded->via);
    Finish({}, module);
}

} // namespace hub
