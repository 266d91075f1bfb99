#include "hub/util/Util.h"

#include "engine/assets/ImageCodec.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace hub {
namespace {

// The length is compared first; otherwise the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The folder of the installed application: the app folder that holds the streaming-assets folder.
std::string ApplicationDataPath() {
    return fs::path(engine::Application::streamingAssetsPath()).parent_path().string();
}

} // namespace

bool Util::HaveDirectory(const std::string& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec);
}

void Util::DeleteDirectory(const std::string& dir, bool recursive) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        engine::Log::Error("DeleteDirectory: no folder \"" + dir + "\"");
        return;
    }
    // Without `recursive`, a folder that still has contents is left alone and the failure is
    // logged below.
    if (recursive)
        fs::remove_all(dir, ec);
    else
        fs::remove(dir, ec);
    if (ec) engine::Log::Error("DeleteDirectory \"" + dir + "\": " + ec.message());
}

void Util::DeleteFile(const std::string& path) {
    std::error_code ec;
    // A file that is not there is already deleted.
    if (fs::is_directory(path, ec)) {
        engine::Log::Error("DeleteFile: \"" + path + "\" is a folder");
        return;
    }
    // std::filesystem::remove would also delete an empty folder, hence the test above. A missing
    // file sets no error, so it passes silently.
    fs::remove(path, ec);
    if (ec) engine::Log::Error("DeleteFile \"" + path + "\": " + ec.message());
}

std::string Util::GetFileText(const std::string& path) {
    // Binary mode keeps the bytes unchanged, which LoadTexture2D needs for images.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        engine::Log::Error("GetFileText: cannot read \"" + path + "\"");
        return "";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Util::WriteBytes(const std::string& path, const std::string& bytes) {
    fs::path target(path);
    std::error_code ec;
    // A bare file name has no parent path, so there is no folder to create for it.
    if (target.has_parent_path() && !fs::is_directory(target.parent_path(), ec)) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            engine::Log::Error("WriteBytes: cannot create the folder of \"" + path + "\": " + ec.message());
            return false;
        }
    }
    // Placed in the target's folder so that the rename stays within one file system. The random
    // suffix makes it unlikely that two writers share a temporary file.
    fs::path temporary = target;
    temporary += ".tmp" + std::to_string(std::random_device{}());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checked after close, because buffered bytes may not fail until they are flushed. The
        // stream's state also covers a failed open.
        if (!out) {
            fs::remove(temporary, ec);
            engine::Log::Error("WriteBytes: cannot write \"" + path + "\"");
            return false;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        engine::Log::Error("WriteBytes: cannot replace \"" + path + "\"");
        return false;
    }
    return true;
}

bool Util::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string Util::DataPath() {
    return (IsMobile() ? engine::Application::persistentDataPath() : engine::Application::streamingAssetsPath()) + "/";
}

std::string Util::GetRelativePath() {
    if (IsEditor()) {
        std::string cwd = fs::current_path().string();
        std::replace(cwd.begin(), cwd.end(), '\\', '/');
        return "file://" + cwd + "/Assets/" + engine::Application::streamingAssetsPath() + "/";
    }
    if (IsMobile()) return "file:///" + DataPath();
    return "file://" + engine::Application::streamingAssetsPath() + "/";
}

// Each result ends in "/", so a name can be appended directly. The Android form is a URL into the
// application archive, not a path the file functions here could open.
std::string Util::AppContentPath() {
    if (IsIOS()) return ApplicationDataPath() + "/Raw/";
    if (IsAndroid()) return "jar:file://" + ApplicationDataPath() + "!/assets/";
    return ApplicationDataPath() + "/";
}

std::optional<std::vector<std::string>> Util::GetAllFilesName(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        engine::Log::Error("文件名:" + path + "不存在！");
        // nullopt tells a missing folder from one with nothing to list, which gives an empty
        // vector.
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
        // Subfolders are passed over. The name tests are case-sensitive: "a.png.meta" is dropped,
        // "a.META" is kept.
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().filename().string();
        if (EndsWith(name, ".meta") || name.starts_with(".") || name.starts_with("_")) continue;
        names.push_back(std::move(name));
    }
    return names;
}

bool Util::CheckIsHaveFilesName(const std::string& path, const std::string& name) {
    // Compared by listing, not by building a path from `name`: the answer is about files directly
    // in this folder, with exactly these names, whatever `name` holds.
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return false;
    const std::string png = name + ".png", jpg = name + ".jpg";
    for (const auto& entry : fs::directory_iterator(path, ec)) {
        std::string file = entry.path().filename().string();
        // The name is compared first, so the file type is asked just for a match; a folder called
        // "a.png" does not count.
        if ((file == png || file == jpg) && entry.is_regular_file(ec)) return true;
    }
    return false;
}

std::shared_ptr<engine::Texture2D> Util::LoadTexture2D(const std::string& relativePath, bool readOnly) {
    std::error_code ec;
    fs::path file = fs::path(engine::Application::persistentDataPath()) / relativePath;
    // A file in the persistent folder takes precedence over one with the same relative path in the
    // streaming assets.
    if (!fs::is_regular_file(file, ec)) {
        file = fs::path(engine::Application::streamingAssetsPath()) / relativePath;
        if (!fs::is_regular_file(file, ec)) return nullptr;
    }
    std::string bytes = GetFileText(file.string());
    auto texture = engine::ImageCodec::Blank(2, 2);
    auto copy = readOnly ? engine::TextureCopy::DropCpuCopy : engine::TextureCopy::KeepReadable;
    // A failed decode is logged and the texture is still returned; null means that no file was
    // found.
    if (!engine::ImageCodec::LoadImage(*texture, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), copy))
        engine::Log::Warning("LoadTexture2D: \"" + file.string() + "\" is not an image we read");
    return texture;
}

std::shared_ptr<engine::Texture2D> Util::RenderTextureToTexture2D(const engine::Texture2D* rt, engine::Rect rect) {
    if (!rt) return nullptr;
    // The cast drops the fraction and a negative size becomes 0: 10.9 gives 10, -3 gives 0.
    int width = std::max(0, static_cast<int>(rect.width));
    int height = std::max(0, static_cast<int>(rect.height));
    auto texture = engine::ImageCodec::Blank(width, height);
    // Four bytes per pixel, multiplied as size_t so that a large target does not overflow int. A
    // target without readable pixels gives the blank texture, not null.
    if (!rt->readable || rt->pixels.size() < static_cast<size_t>(rt->width) * rt->height * 4) {
        engine::Log::Warning("RenderTextureToTexture2D: the render target has no pixels to read");
        return texture;
    }
    // Rows count from the bottom, in the target as in the copy; the part of the rectangle
    // outside the target stays transparent.
    int x0 = static_cast<int>(rect.x), y0 = static_cast<int>(rect.y);
    for (int y = 0; y < height; ++y) {
        int sy = y0 + y;
        if (sy < 0 || sy >= rt->height) continue;
        for (int x = 0; x < width; ++x) {
            // With a rectangle at x = -2 and 4 wide, columns 0 and 1 of the copy are skipped, and
            // columns 2 and 3 take the target's columns 0 and 1.
            int sx = x0 + x;
            if (sx < 0 || sx >= rt->width) continue;
            const uint8_t* from = rt->pixels.data() + (static_cast<size_t>(sy) * rt->width + sx) * 4;
            std::copy(from, from + 4, texture->pixels.data() + (static_cast<size_t>(y) * width + x) * 4);
        }
    }
    return texture;
}

void Util::SaveRenderTexture(const std::string& filePath, const engine::Texture2D* rt) {
    if (!rt) return;
    auto capture = RenderTextureToTexture2D(rt, engine::Rect{0, 0, static_cast<float>(rt->width), static_cast<float>(rt->height)});
    SaveTexture2D(filePath, capture.get());
}

void Util::SaveTexture2D(const std::string& filePath, const engine::Texture2D* t) {
    if (!t) return;
    std::vector<uint8_t> png = engine::ImageCodec::EncodeToPNG(*t);
    // Returns before WriteBytes, so a file already at the path is kept.
    if (png.empty()) {
        engine::Log::Error("SaveTexture2D: the texture has no pixels to encode");
        return;
    }
    // The result is dropped here, as WriteBytes logs its own failures.
    WriteBytes(filePath, png);
}

} // namespace hub
