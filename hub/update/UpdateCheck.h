#pragma once

#include "engine/base/Result.h"
#include "engine/routine/Routine.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/FileDigests.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace hub {

// The check of a resource update: how every file that a server's list names stands in the data
// folder, before anything is fetched. The reading, looking up and hashing run on worker threads
// (RunOnWorkers) while frames go on; the updater takes the outcome on the main thread, decides and
// logs there.

// How one listed file stands before the downloads.
struct ListedFile {
    std::string path;    // normalised: the URL names it so
    std::string digest;  // trimmed
    std::string local;   // data folder + "/" + path
    bool exists = false;
    bool known = false;       // its path is in the local list
    bool copyExists = false;  // local + "_" is there
    std::string hashed;       // the digest of local, when needed
    std::string hashError;    // why local could not be hashed, when that was needed
    bool carried = false;     // hashed is the digest this run's extraction took as it wrote local
    // The digest state after the bytes of local + "_" (when it could be read) and its digest;
    // copyError says why an existing copy could not be read.
    std::optional<Md5Stream> copy;
    std::string copyDigest;
    std::string copyError;
    // The file itself only matters when there is no copy, which decides on its own.
    bool needsHash() const { return exists && known && !copyExists; }
};

// The listed files in list order, in the pieces the list was read in (a slice of it per worker):
// joining them would cost a pass over every file.
using ListedPieces = std::vector<std::vector<ListedFile>>;

// The paths the local list names. Only the presence of a path is used; they are normalised as the
// server's are, so "./a" in one list and "a" in the other are the same file.
struct KnownPaths {
    bool all = false;  // the local list is the server's own text: it names every listed path
    std::unordered_set<std::string> paths;
    bool Contains(const std::string& path) const { return all || paths.count(path) > 0; }
};

// A server's file list as read on the workers.
struct ServerList {
    std::string dataPath;
    std::string md5;  // of the whole text
    // Why the list is refused as a whole (ok when it is not), and each line refused on its own.
    engine::Status whole;
    std::vector<std::string> refused;
    ListedPieces files;  // the entries in list order, each path once; only path, digest, local
    KnownPaths known;
    // The "_" files in the app's folders, whatever the list names (SurveyListedFiles sorts them).
    std::vector<std::string> copies;
};

// Reads the server's list `text` under `rule` (what it may name), its digest and the local list at
// `localList`, whose paths tell known files from new ones (a local list that cannot be read names
// none), and walks the folders of `app` for "_" files. The list is read once, in slices on the
// workers; only a list with a line to refuse or a path listed twice is read again as a whole, so
// that it reads as one list.
engine::Task<ServerList> ReadServerList(std::shared_ptr<const std::string> text, std::string dataPath,
                                        std::string app, std::string localList, ListRule rule);

// What the look-up of the listed files found.
struct Survey {
    ListedPieces files;  // as given, with how each stands filled in
    // The "_" copies in the app's folders whose file the list no longer names: a run cut short
    // leaves its copies for the next one, which reuses those it still lists; the others would stay
    // for ever. A file that is itself listed under a name ending in "_" is not among them.
    std::vector<std::string> unlistedCopies;
};

// Looks up every file of `list` and its "_" copy and takes the digests the decision needs: a copy's
// whenever it is there (it keeps the state its download continues from), the file's when it is
// known and has no copy. Each file is opened once, which also tells whether it exists; a copy is
// looked for with one call. The files are split into chunks over the workers.
engine::Task<Survey> SurveyListedFiles(ServerList list);

} // namespace hub
