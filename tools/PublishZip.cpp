#include "tools/PublishZip.h"
#include "engine/base/FileDescriptor.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {
namespace {

// 1980-01-01 00:00, the first moment the zip format can express, written as DOS date and time
// directly so that the local time zone cannot change the bytes.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

void Progress(zip_t*, double done, void* state) {
    const auto* callback = static_cast<const std::function<void(double)>*>(state);
    if (*callback) (*callback)(done);
}

} // namespace

engine::Status WritePublishZip(const std::string& target, const std::vector<PublishZipItem>& items,
                               const std::function<void(double)>& onProgress) {
    // An earlier package under this name is removed first, so the archive is always created
    // fresh; libzip writes it to a temporary name and renames it into place on close.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return engine::FailErrno("cannot replace " + target, engine::ErrorKind::Io);
    int code = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = "cannot create " + target + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return engine::Fail(std::move(message), engine::ErrorKind::Io);
    }
    auto fail = [&](const std::string& what) {
        engine::Error error = engine::Fail(what + ": " + zip_strerror(archive), engine::ErrorKind::Io);
        zip_discard(archive);
        return error;
    };

    for (const auto& item : items) {
        bool folder = !item.name.empty() && item.name.back() == '/';
        zip_int64_t index;
        zip_uint32_t mode;
        if (folder) {
            index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
            mode = S_IFDIR | 0755;
        } else {
            zip_source_t* source = zip_source_file(archive, item.source.c_str(), 0, -1);
            if (!source) return fail("cannot read " + item.source);
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
            mode = S_IFREG | (item.executable ? 0755 : 0644);
        }
        if (index < 0) return fail("cannot add \"" + item.name + "\" to " + target);
        auto entry = static_cast<zip_uint64_t>(index);
        if (zip_file_set_dostime(archive, entry, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
            (!folder && zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 6) != 0))
            return fail("cannot set the attributes of \"" + item.name + "\" in " + target);
    }
    zip_register_progress_callback_with_state(archive, 0.01, Progress, nullptr,
                                              const_cast<std::function<void(double)>*>(&onProgress));
    if (zip_close(archive) != 0) return fail("cannot write " + target);
    return {};
}

} // namespace tools
