/*
 * Loads the app's run-time code module as a routine that starts with the component. Run reads the
 * module name and key from the operator settings, passes the parsed key to the metadata step and
 * then to the module step, and stops at the first error either returns. Both steps get their bytes
 * through ReadCodeFile, so one rule on signatures covers them all. The outcome and the set of
 * loaded modules are process-wide statics, shared by every LoadDll instance.
 */
#include "hub/launch/LoadDll.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/platform/ByteBuffer.h"
#include "engine/platform/Log.h"
#include "hub/core/OperatorSettings.h"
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
// with `key`, or the whole file when the app sets no key.
struct CodeFile {
    engine::ByteBuffer bytes;
    // A view into `bytes`, valid only while this struct holds them. Moving the struct relies on
    // ByteBuffer keeping its storage in place when moved.
    std::span<const uint8_t> content;
};

engine::Result<CodeFile> ReadCodeFile(const std::string& name, const std::optional<services::CodePublicKey>& key) {
    const std::string path = CodeFilePath(name);
    auto read = engine::ByteBuffer::ReadFile(path);
    if (!read) return read.error();
    CodeFile file{std::move(*read), {}};
    const std::span<const uint8_t> all(file.bytes.data(), file.bytes.size());
    if (!key) {
        // Without a key no signature is checked; Payload only selects the part of the file to use.
        file.content = services::SignatureTrailer::Payload(all);
        return file;
    }
    auto verified = key->Verify(all);
    // Keeps the kind of the verification error and adds the path, so the log line tells which file
    // was refused.
    if (!verified) return Fail(path + " is refused: " + verified.message(), verified.kind());
    file.content = *verified;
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

// The key is taken by value because a coroutine keeps its parameters in its own frame; a reference
// could dangle after a suspension. A file that cannot be read or verified ends the step with an
// error, while a failed symbol check is only logged and the next image follows.
engine::Task<engine::Status> LoadDll::LoadMetadataForAOTAssemblies(std::optional<services::CodePublicKey> key) {
    const auto mode = services::MetadataMode::Superset;
    for (const auto& name : OperatorSettings::Get().codeMetadata) {
        auto file = ReadCodeFile(name, key);
        if (!file) co_return file.error();
        // The text is a view into `file`, which lives until the end of this pass of the loop.
        const std::string_view text(reinterpret_cast<const char*>(file->content.data()), file->content.size());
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

// `file` stays in the coroutine's frame until Load returns, so the content passed to it remains
// valid during the call.
engine::Task<engine::Result<services::LoadedModule>> LoadDll::LoadModule(std::optional<services::CodePublicKey> key) {
    const std::string& name = OperatorSettings::Get().codeModule;
    auto file = ReadCodeFile(name, key);
    if (!file) co_return file.error();
    services::CodeLoadOptions options;
    options.label = name;
    options.cacheFolder = engine::Application::temporaryCachePath();
    co_return services::CodeLoader::Load(file->content, options);
}

engine::Routine LoadDll::Run() {
    // A copy, since it is used again after the co_awaits below, when the settings might have
    // changed.
    const std::string module = OperatorSettings::Get().codeModule;
    if (module.empty()) {
        Log::Warning("LoadDll: the app sets no code module (\"codeModule\"); none is loaded");
        co_return;
    }
    // This exit and the one above skip Finish, so lastOutcome keeps what an earlier load left
    // there.
    if (LoadedModules().count(module)) {
        Log::Info("LoadDll: the code module \"" + module + "\" is loaded already");
        co_return;
    }
    std::optional<services::CodePublicKey> key;
    const std::string& keyText = OperatorSettings::Get().codeModulePublicKey;
    if (keyText.empty()) {
        Log::Warning("LoadDll: the app sets no \"codeModulePublicKey\"; the code module and its metadata load unverified");
    } else {
        auto parsed = services::CodePublicKey::FromBase64(keyText);
        if (!parsed) {
            // A key that is set but does not parse ends the load; it never falls back to the
            // unverified path.
            Finish(Fail("\"codeModulePublicKey\" is " + parsed.message(), ErrorKind::Invalid), module);
            co_return;
        }
        key = *parsed;
    }
    const engine::Status metadata = co_await LoadMetadataForAOTAssemblies(key);
    if (!metadata) {
        Finish(metadata, module);
        co_return;
    }
    const auto loaded = co_await LoadModule(key);
    if (!loaded) {
        Finish(loaded.error(), module);
        co_return;
    }
    // Recorded only after success, so a failed module can be tried again by a later Run in the
    // same process.
    LoadedModules().insert(module);
    Log::Info("LoadDll: loaded the code module \"" + module + "\": " + loaded->name + " " + loaded->version +
              ", through " + loaded->via);
    Finish({}, module);
}

} // namespace hub
