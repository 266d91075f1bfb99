/*
 * Makes a signing key pair and writes it as two new files, the private key readable by its owner
 * alone. Keygen creates the folder if needed, looks for existing key files, generates the pair,
 * then writes the private file before the public one. WriteNewFile removes what it could not
 * finish, and Keygen removes the private file when the public one fails, so a failed run does not
 * leave half a pair to block the next.
 */
#include "tools/Command.h"
#include "engine/base/FileDescriptor.h"

#include "services/codeloader/CodeSignature.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tools {
namespace {

constexpr const char* kPrivateName = "module-signing.key";
constexpr const char* kPublicName = "module-signing.pub";

struct KeygenOptions {
    std::string out;
};

// Creates `path` with `mode` from the start (never wider for a moment) and writes `text`; refuses
// a file that exists, so a key is never replaced by accident.
engine::Status WriteNewFile(const fs::path& path, const std::string& text, mode_t mode) {
    // O_EXCL makes the check and the creation one step, so a file that appears after Keygen's own
    // look is still refused.
    engine::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) {
        if (errno == EEXIST)
            return engine::Fail(path.string() + " exists; keygen never replaces a key (move it away first)",
                                engine::ErrorKind::Refused);
        return engine::FailErrno("cannot create " + path.string(), engine::ErrorKind::Io);
    }
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; the loop goes on from `done` until all of it is
        // out.
        ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // Taken before the close and the unlink, since either may change errno.
            std::string reason = engine::ErrnoText();
            fd.Reset();
            ::unlink(path.c_str());
            return engine::Fail("cannot write " + path.string() + ": " + reason, engine::ErrorKind::Io);
        }
        done += static_cast<size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so the key counts as written only
    // after this succeeds.
    if (engine::Status closed = fd.Close(path.string()); !closed) {
        ::unlink(path.c_str());
        return closed;
    }
    return {};
}

int Keygen(const KeygenOptions& options) {
    const fs::path dir = options.out;
    std::error_code ec;
    // A folder that is already there keeps the permissions it has.
    if (!fs::is_directory(dir, ec)) {
        // Every folder made for keys, the missing parents too, is ours alone.
        std::vector<fs::path> missing;
        // Climbs to the nearest ancestor that exists: for "a/b/c" with only "a" present, it
        // collects "a/b/c" and then "a/b". A relative path ends at the empty path, and the root,
        // which is its own parent, ends at the break.
        for (fs::path at = dir; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) break;
        }
        // Parents first, so the list is walked backwards. EEXIST is accepted because "keys/" is
        // collected as both "keys/" and "keys", which name the same folder.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
                SayError("keygen: cannot create " + it->string() + ": " + engine::ErrnoText());
                return kExitFatal;
            }
    }
    // Both names are checked before any key is made, so a leftover public file stops the run with
    // no private key written. symlink_status does not follow links, so a dangling link counts as
    // existing too.
    for (const char* name : {kPrivateName, kPublicName})
        if (fs::exists(fs::symlink_status(dir / name, ec))) {
            SayError("keygen: " + (dir / name).string() + " exists; keygen never replaces a key (move it away first)");
            return kExitFatal;
        }
    auto key = services::CodeSigningKey::Generate();
    // A failed generation passes its error on to `pem`, so the one check below covers both steps
    // and `key` can be used after it.
    auto pem = key ? key->Pem() : engine::Result<std::string>(key.error());
    if (!pem) {
        SayError("keygen: " + pem.message());
        return kExitFatal;
    }
    const std::string publicKey = key->publicKey().Base64();
    if (auto written = WriteNewFile(dir / kPrivateName, *pem, 0600); !written) {
        SayError("keygen: " + written.message());
        return kExitFatal;
    }
    if (auto written = WriteNewFile(dir / kPublicName, publicKey + "\n", 0644); !written) {
        ::unlink((dir / kPrivateName).c_str());
        SayError("keygen: " + written.message());
        return kExitFatal;
    }
    std::printf("hubkit: keygen: wrote %s (private: keep it secret, sign with publish --sign-key) and %s\n",
                (dir / kPrivateName).c_str(), (dir / kPublicName).c_str());
    std::printf("hubkit: keygen: the app setting: \"codeModulePublicKey\": \"%s\"\n", publicKey.c_str());
    return kExitOk;
}

} // namespace

void AddKeygenCommand(Commands& commands) {
    // The action holds a share of this too, since the parse fills it after the function has
    // returned.
    auto options = std::make_shared<KeygenOptions>();
    auto* command = commands.Add("keygen", "make an Ed25519 key pair for signing code modules",
                                 [options] { return Keygen(*options); });
    command->add_option("--out", options->out,
                        "the folder for " + std::string(kPrivateName) + " (mode 0600) and " + kPublicName)
        ->required();
}

} // namespace tools
