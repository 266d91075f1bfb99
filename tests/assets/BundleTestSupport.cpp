/*
 * Builds small asset files in memory for the tests that include its header, and writes such bytes
 * to disk. The WAV file is put together field by field through the two little-endian helpers, the
 * PNG comes from the engine's own encoder, and both kinds of bundle go through AssetBundleWriter.
 * The bundle builders throw when the writer or the manifest reports an error, so a test stops
 * there with the message instead of going on with no bytes.
 */
#include "assets/BundleTestSupport.h"

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/ImageCodec.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace bundletest {
namespace {

// Appends the low byte first, so 8000 (0x1F40) becomes 40 1F 00 00.
void U32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void U16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

} // namespace

std::string Wav(int frames, int rate) {
    std::string out = "RIFF";
    // RIFF counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data chunk's header make 36, plus two bytes per frame. 100 frames give 236.
    U32(out, static_cast<uint32_t>(36 + frames * 2));
    out += "WAVEfmt ";
    U32(out, 16);
    U16(out, 1);
    U16(out, 1);
    U32(out, static_cast<uint32_t>(rate));
    U32(out, static_cast<uint32_t>(rate * 2));
    U16(out, 2);
    U16(out, 16);
    out += "data";
    U32(out, static_cast<uint32_t>(frames * 2));
    out.append(static_cast<size_t>(frames) * 2, '\0');
    return out;
}

std::string Png(int width, int height) {
    auto texture = engine::ImageCodec::Blank(width, height);
    // Texture rows run bottom to top; the file's top row is the texture's last.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &texture->pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            // The cast wraps at 256, so wider or taller images repeat their colours.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    auto bytes = engine::ImageCodec::EncodeToPNG(*texture);
    return std::string(bytes.begin(), bytes.end());
}

std::string TextBundle(const std::string& name, const std::map<std::string, std::string>& texts) {
    engine::AssetBundleWriter writer(name);
    for (auto& [assetName, text] : texts) writer.Add(assetName, engine::BundleAssetType::Text, text, ".txt");
    auto bytes = writer.Write();
    if (!bytes) throw std::runtime_error(bytes.message());
    return *bytes;
}

std::string ManifestBundle(const std::string& name, const std::map<std::string, std::vector<std::string>>& direct) {
    auto manifest = engine::AssetBundleManifest::FromDirectDependencies(name, direct);
    if (!manifest) throw std::runtime_error(manifest.message());
    engine::AssetBundleWriter writer(name);
    writer.Add(engine::AssetBundleFormat::kManifestAssetName, engine::BundleAssetType::Manifest,
               (*manifest)->ToJson().dump(), ".json");
    auto bytes = writer.Write();
    if (!bytes) throw std::runtime_error(bytes.message());
    return *bytes;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file can be read once
    // this returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace bundletest
