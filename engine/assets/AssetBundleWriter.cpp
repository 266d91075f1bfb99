/*
 * Collects named assets and writes them as a bundle: a zip archive built in memory and returned as
 * a string of bytes. Write turns each item into an index entry and, where it has data, a numbered
 * file, then passes the list to WriteArchive with the index in front. WriteArchive adds every file
 * to a libzip archive, closes it to produce the bytes, and reads them back. Entry times and
 * attributes are constants, so neither the clock nor the file system affects them.
 */
#include "engine/assets/AssetBundleWriter.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace engine {
namespace {

// 1980-01-01 00:00:00, the zip format's first day, as a DOS date and time.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
// Zip keeps the Unix mode in the upper 16 bits. The value is 0x81A40000, beyond a signed 32-bit
// integer, hence the unsigned literal.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;  // a plain file, rw-r--r--

// Already compressed: deflating them again costs time and saves nothing.
bool IsCompressed(const std::string& extension) {
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".ogg";
}

// Pairs zip_error_init with zip_error_fini on every return path. Copying is barred because two
// copies would release the same error; text() returns its own string, which may outlive it.
struct ZipError {
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    std::string text() { return zip_error_strerror(&error); }
};

} // namespace

// Adding a name again replaces the earlier item. Without `file`, the asset gets an index entry but
// no file in the archive.
void AssetBundleWriter::Add(const std::string& assetName, BundleAssetType type, std::optional<std::string> file,
                            const std::string& extension, nlohmann::json settings) {
    items_.insert_or_assign(assetName, Item{type, std::move(file), extension, std::move(settings)});
}

Result<std::string> AssetBundleWriter::Write() const {
    std::vector<ArchiveFile> files;
    nlohmann::json assets = nlohmann::json::array();
    int fileNumber = 0;
    for (auto& [assetName, item] : items_) {
        nlohmann::json entry = item.settings.is_object() ? item.settings : nlohmann::json::object();
        // These keys are set just below, so a setting of the same name would be silently
        // overwritten; it is refused instead.
        for (const char* reserved : {"name", "type", "file"})
            if (entry.contains(reserved))
                return Fail("asset \"" + assetName + "\": its settings hold \"" + reserved + "\"", ErrorKind::Invalid);
        entry["name"] = assetName;
        entry["type"] = AssetBundleFormat::NameOf(item.type);
        if (item.file) {
            // The number advances only for items that have a file: a .ttf, an item without one and
            // a .png give assets/0.ttf and assets/1.png.
            std::string path = "assets/" + std::to_string(fileNumber++) + item.extension;
            entry["file"] = path;
            files.push_back({path, *item.file, IsCompressed(item.extension)});
        }
        assets.push_back(std::move(entry));
    }
    nlohmann::json index = {{"format", AssetBundleFormat::kFormatName},
                            {"version", AssetBundleFormat::kVersion},
                            {"name", name_},
                            {"assets", std::move(assets)}};
    // The index can be built only once all paths are known, yet it goes in as the archive's first
    // entry.
    files.insert(files.begin(), ArchiveFile{AssetBundleFormat::kIndexEntry, index.dump(1), false});
    return WriteArchive(files);
}

Result<std::string> AssetBundleWriter::WriteArchive(const std::vector<ArchiveFile>& files) {
    ZipError zipError;
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &zipError.error);
    if (!target) return Fail("cannot make an archive in memory: " + zipError.text());
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &zipError.error);
    if (!archive) {
        // A failed open leaves the target with the caller; a successful one hands that reference
        // to the archive, which is why another is taken below.
        zip_source_free(target);
        return Fail("cannot make an archive in memory: " + zipError.text());
    }
    // The target must outlive the archive: its bytes are read out after zip_close. The files'
    // bytes are read by zip_close too, so they stay where they are until then.
    zip_source_keep(target);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> targetOwner(target, zip_source_free);

    for (auto& file : files) {
        // The final 0 tells libzip not to free the buffer, which still belongs to `files`.
        zip_source_t* source = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
        zip_int64_t at = source ? zip_file_add(archive, file.path.c_str(), source, 0) : -1;
        if (at < 0) {
            // zip_file_add takes over the source only when it succeeds, so after a failure it is
            // freed here.
            if (source) zip_source_free(source);
            // The message is copied before zip_discard, which frees the archive that holds it.
            std::string message = zip_strerror(archive);
            zip_discard(archive);
            return Fail("cannot add \"" + file.path + "\": " + message);
        }
        auto index64 = static_cast<zip_uint64_t>(at);
        if (zip_set_file_compression(archive, index64, file.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, file.store ? 0 : 9) != 0 ||
            zip_file_set_dostime(archive, index64, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, index64, 0, ZIP_OPSYS_UNIX, kFileAttributes) != 0) {
            std::string message = zip_strerror(archive);
            zip_discard(archive);
            return Fail("cannot set up \"" + file.path + "\": " + message);
        }
    }
    // On success this frees the archive; on failure the archive stays open and has to be
    // discarded.
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        return Fail("cannot write the archive: " + message);
    }

    std::string bytes;
    if (zip_source_open(target) != 0) return Fail("cannot read the archive back");
    // The size is found by seeking to the end, then the position returns to the start for the
    // read. A failed seek or a short read leaves `bytes` empty, which is reported as an error
    // after the source is closed.
    if (zip_source_seek(target, 0, SEEK_END) == 0) {
        zip_int64_t size = zip_source_tell(target);
        if (size >= 0 && zip_source_seek(target, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(size));
            if (zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size)) != size) bytes.clear();
        }
    }
    zip_source_close(target);
    if (bytes.empty()) return Fail("cannot read the archive back");
    return bytes;
}

} // namespace engine
