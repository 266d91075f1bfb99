// `hubkit verify DIR`: checks a published tree offline, as a hub with the given keys would check
// what it fetches from it, and says what such a hub would refuse.
#include "tools/Command.h"

#include "engine/platform/ByteBuffer.h"
#include "engine/time/WallClock.h"
#include "hub/trust/ContentTrust.h"
#include "hub/base/ContentLayout.h"
#include "services/codeloader/CodeSignature.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tools {
namespace {

struct VerifyOptions {
    std::string dir;
    std::vector<std::string> keys;  // files holding a base64 key, or the base64 text itself
    double graceDays = 0;
};

// Gives empty text when the file cannot be read, so callers see no separate read error: the checks
// that follow are made on the empty text.
std::string Text(const fs::path& path) {
    auto bytes = engine::ByteBuffer::ReadFile(path.string());
    return bytes ? std::string(bytes->view()) : std::string();
}

// Walks the tree and keeps going after a problem, so one run lists many. Run finds the version
// folders, VerifyFolder the lists in them, VerifyApp judges one list with its statement, and Check
// one file the statement names. The three counters gather over the whole walk and decide the exit
// code.
class Verifier {
public:
    Verifier(const VerifyOptions& options, services::CodeKeyRing keys) : options_(options), keys_(std::move(keys)) {}

    int Run() {
        std::error_code ec;
        for (const char* platform : {"android", "ios"})
            for (const char* channel : {"test", "production"}) {
                const fs::path root = fs::path(options_.dir) / platform / channel;
                // A platform or channel folder that does not exist sets ec, which ends this loop
                // at once without a problem; the next pass sets ec anew.
                for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    // Only folders named purely in digits count as versions: "12" is visited,
                    // "12-old" and "tmp" are passed over.
                    if (!it->is_directory() || name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                        continue;
                    VerifyFolder(it->path(), platform, channel, std::stoi(name));
                }
            }
        // Without this, a tree with nothing to check would end with no problems and exit as good.
        if (statements_ == 0) Problem(options_.dir + ": no list in any version folder");
        std::printf("hubkit: verify: %d statements, %d files checked, %d problems\n", statements_, files_, problems_);
        return problems_ == 0 ? kExitOk : kExitStrict;
    }

private:
    void Problem(const std::string& line) {
        ++problems_;
        std::printf("hubkit: verify: %s\n", line.c_str());
    }

    void VerifyFolder(const fs::path& folder, const std::string& platform, const std::string& channel, int version) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // A name such as "Game.zip.txt" also ends in ".txt", and would otherwise be taken for
            // the list of an app called "Game.zip".
            if (!name.ends_with(".txt") || name.ends_with(".zip.txt")) continue;
            // Drops the four characters of ".txt": "Game.txt" gives the app "Game".
            const std::string app = name.substr(0, name.size() - 4);
            VerifyApp(folder, hub::ContentRole{app, platform, channel, version});
        }
    }

    void VerifyApp(const fs::path& folder, const hub::ContentRole& role) {
        const fs::path sig = folder / hub::ContentStatement::FileName(role.app);
        const std::string shown = sig.string();
        // Counted before the signature file is looked for, so a list without one still counts here
        // and Run does not also report that it found no list.
        ++statements_;
        if (!fs::exists(sig)) return Problem(shown + ": missing; a hub with a key refuses " + role.app + ".txt");
        // The role comes from where the list lies (app, platform, channel, version), not from the
        // statement, so Check has the place to hold the statement against. An error ends this
        // app's checks, as the digests below are read from the statement.
        auto statement = hub::ContentTrust::Check(Text(sig), role, keys_, engine::WallClock::SystemNowMs(), options_.graceDays);
        if (!statement) return Problem(shown + ": " + statement.message());
        const std::string list = Text(folder / hub::ContentLayout::FileListName(role.app));
        // A mismatch is reported without returning, so the files the statement names are still
        // checked.
        if (auto matches = hub::CheckSigned(role.app + ".txt", list, statement->list); !matches)
            Problem((folder / hub::ContentLayout::FileListName(role.app)).string() + ": " + matches.message());
        auto entries = hub::ContentLayout::ReadFileList(list);
        if (entries)
            for (const auto& entry : entries->entries)
                if (!statement->files.count(entry.path))
                    Problem(shown + ": does not name the listed " + entry.path);
        // Only code files pass on their path; an empty one tells Check to stop after comparing the
        // file with its signed item.
        for (const auto& [path, item] : statement->files) Check(folder / path, item, CodeFile(role.app, path) ? path : "");
        for (const auto& [name, item] : statement->packages) Check(folder / name, item, "");
        for (const auto& [name, item] : statement->descriptions) Check(folder / name, item, "");
        // The patch index and the patches it offers, when the folder has them.
        for (const auto& [name, item] : statement->patches) Check(folder / name, item, "");
    }

    static bool CodeFile(const std::string& app, const std::string& path) {
        // The added "/" keeps out sibling folders that merely begin alike: with a folder "code",
        // "code/a.bytes" matches and "code2/a.bytes" does not.
        return path.starts_with(hub::ContentLayout::Packages(app)[0].folder + "/") && path.ends_with(".bytes");
    }

    // A signed file, and for a code file its trailer: signed by a key, with its own name.
    void Check(const fs::path& file, const hub::SignedItem& item, const std::string& codePath) {
        ++files_;
        if (auto matches = hub::CheckSignedFile(file.string(), item); !matches) return Problem(matches.message());
        if (codePath.empty()) return;
        const std::string bytes = Text(file);
        auto verified = keys_.VerifyCode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        if (!verified) return Problem(file.string() + ": the code file is " + verified.message());
        // A valid signature is not enough: the name bound into it must equal the path in the
        // statement, so a signed code file copied over another is reported.
        if (verified->binding.file != codePath)
            Problem(file.string() + ": the code file is signed as \"" + verified->binding.file + "\"");
    }

    // Held by reference, so the options must outlive the Verifier; in Verify it is a temporary
    // that ends within the return statement.
    const VerifyOptions& options_;
    services::CodeKeyRing keys_;
    int statements_ = 0, files_ = 0, problems_ = 0;
};

int Verify(const VerifyOptions& options) {
    services::CodeKeyRing keys;
    for (const auto& key : options.keys) {
        // An argument that names an existing regular file is read as a key file; otherwise it is
        // taken as the base64 itself. Line ends and spaces at the tail are trimmed before parsing,
        // as text files commonly end with a newline.
        std::string text = fs::is_regular_file(key) ? Text(key) : key;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        auto parsed = services::CodePublicKey::FromBase64(text);
        if (!parsed) {
            SayError("verify: --key " + key + ": " + parsed.message());
            // One bad key ends the command before the tree is looked at, rather than checking with
            // fewer keys than were asked for.
            return kExitUsage;
        }
        keys.Add(*parsed);
    }
    if (!fs::is_directory(options.dir)) {
        SayError("verify: " + options.dir + ": not a folder");
        return kExitFatal;
    }
    return Verifier(options, std::move(keys)).Run();
}

} // namespace

void AddVerifyCommand(Commands& commands) {
    // Shared because the options are filled in when the command line is parsed, after this
    // function has returned: the parser writes into these fields, and the copy of the pointer in
    // the lambda keeps them alive until Verify reads them.
    auto options = std::make_shared<VerifyOptions>();
    auto* command = commands.Add("verify", "check the signatures, versions, expiry and digests of a published tree",
                                 [options] { return Verify(*options); });
    command->add_option("DIR", options->dir, "the content-server tree (hubkit publish --out)")->required();
    command->add_option("--key", options->keys,
                        "a trusted public key: a .pub file of hubkit keygen, or its base64; repeatable")
        ->required();
    command->add_option("--grace-days", options->graceDays, "take statements that expired this many days ago")
        ->capture_default_str();
}

} // namespace tools
