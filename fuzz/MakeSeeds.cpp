// Makes the fuzzers' seed corpora from the samples: each harness starts from real files of its
// format. Formats the samples do not hold (JPEG, Ogg Vorbis, zip packages, atlases) are made here
// from the sample images and sounds.
//
//   hubkit_fuzz_seeds SOURCE_DIR SAMPLE_APP_DIR OUT_DIR
#include "engine/assets/AssetBundleWriter.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/WavDecoder.h"
#include "engine/render/TextRenderer.h"
#include "engine/video/VideoDecoder.h"
#include "fuzz/TrustFuzzKey.h"
#include "hub/update/DeltaPatch.h"
#include "hub/update/PatchIndex.h"
#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "hub/trust/TrustStore.h"
#include "hub/base/ContentLayout.h"
#include "services/codeloader/CodeSignature.h"
#include "hub/base/FileDigests.h"
#include "services/analytics/EventDelivery.h"
#include "hub/base/FileDigests.h"

#include <cstdio>
#include <jpeglib.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, with no error raised.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes the missing parent folders first, so callers can name a new corpus folder freely. Writing
// the same path again replaces the earlier seed, so names within one corpus folder have to differ.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Searches subfolders too. The extension includes its dot and is compared case-sensitively; an
// empty one takes all regular files. A folder that does not exist throws from the iterator.
std::vector<fs::path> FilesUnder(const fs::path& folder, const std::string& extension = "") {
    std::vector<fs::path> files;
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path());
    // Directory order is unspecified. Sorting keeps the choices that depend on order, such as the
    // first JPEG for the mixed bundle and the atlas positions, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The order in which main goes through these kinds gives the number in the seed's file name.
enum class JpegKind { Baseline, Progressive, Gray };

// Compresses into memory and returns the bytes. The standard libjpeg error manager prints a
// message and exits the process on a fatal error, so there is no failure result to check.
std::string EncodeJpeg(const engine::Texture2D& texture, JpegKind kind) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // Null and zero make jpeg_mem_dest allocate the buffer itself and grow it as needed. It then
    // belongs to this function, which frees it after copying the bytes out.
    unsigned char* out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = static_cast<JDIMENSION>(texture.width);
    cinfo.image_height = static_cast<JDIMENSION>(texture.height);
    cinfo.input_components = 4;
    // Four bytes per pixel, with the alpha byte ignored by the encoder. This has to be set before
    // jpeg_set_defaults, which derives the file's colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (kind == JpegKind::Progressive) jpeg_simple_progression(&cinfo);
    if (kind == JpegKind::Gray) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t row = static_cast<size_t>(texture.width) * 4;
    // jpeg_write_scanlines advances next_scanline, which ends the loop. With a height of 32,
    // scanline 0 takes texture row 31 and scanline 31 takes row 0.
    while (cinfo.next_scanline < cinfo.image_height) {
        // Texture rows run bottom to top.
        auto* line = const_cast<JSAMPLE*>(texture.pixels.data() + row * (texture.height - 1 - cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The length is final only after jpeg_finish_compress has flushed the last bytes.
    std::string bytes(reinterpret_cast<char*>(out), length);
    std::free(out);
    return bytes;
}

// A quarter second of the clip, at most, as Ogg Vorbis.
std::string EncodeOgg(const engine::AudioClip& clip) {
    vorbis_info info;
    vorbis_info_init(&info);
    // Variable bit rate at a low quality keeps the seeds small. A channel count or rate the
    // encoder refuses gives an empty string, for which main writes no .ogg file.
    if (vorbis_encode_init_vbr(&info, clip.channels, clip.frequency, 0.1f) != 0) return "";
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The serial number tells streams in one file apart; there is a single stream here, so a
    // constant will do.
    ogg_stream_init(&stream, 1);
    std::string bytes;
    ogg_page page;
    // Moves finished pages into the result. With all set, a partly filled page is forced out too;
    // without it, packets wait until libogg has enough for a page.
    auto flush = [&](bool all) {
        while (all ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            bytes.append(reinterpret_cast<char*>(page.header), page.header_len);
            bytes.append(reinterpret_cast<char*>(page.body), page.body_len);
        }
    };
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // Vorbis needs its three header packets first and the audio starting on a fresh page, hence
    // the forced flush before any sound goes in.
    flush(true);
    // Samples are interleaved, so a frame is one sample per channel. At 44100 Hz the limit is
    // 11025 frames; a stereo clip of 8000 samples has 4000 frames and is taken whole.
    const size_t frames = std::min(clip.samples.size() / clip.channels, static_cast<size_t>(clip.frequency / 4));
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(frames));
    // Turns interleaved samples into one array per channel: in stereo, channel 1 of frame 3 comes
    // from samples[7].
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < clip.channels; ++c) buffer[c][i] = clip.samples[i * clip.channels + c];
    vorbis_analysis_wrote(&dsp, static_cast<int>(frames));
    // A count of zero marks the end of the stream, which lets the encoder finish its last blocks
    // and flag the final packet.
    vorbis_analysis_wrote(&dsp, 0);
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        // No packet is taken here, because the bitrate manager collects the block and hands the
        // packets out in the inner loop.
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
            ogg_stream_packetin(&stream, &packet);
            flush(false);
        }
    }
    // Forces out the last page, which is usually not full.
    flush(true);
    // Torn down in reverse order of dependence: the block uses the dsp state, and that uses the
    // info, which goes last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return bytes;
}


// Seeds of the signed-metadata readers: the sample's statements as published (signed by the
// sample's key, which the harnesses do not trust), the same statements signed by the harnesses'
// key (so mutations reach the statement checks), their bare payloads, the sample's code files
// signed again by that key, and trust records.
void WriteTrustSeeds(const fs::path& www, const fs::path& out) {
    const auto& key = fuzz::TrustKey();
    auto other = services::CodeSigningKey::Generate();
    for (auto& file : FilesUnder(www, ".sig")) {
        const std::string envelope = ReadAll(file);
        const std::string name = file.filename().string();
        Write(out / "content_statement" / name, envelope);
        auto payload = hub::Envelope::PayloadOf(envelope);
        if (!payload) continue;
        Write(out / "content_statement" / (name + ".json"), *payload);
        if (auto signed_ = hub::Envelope::Sign(hub::ContentStatement::kPayloadType, *payload, {key}))
            Write(out / "content_statement" / (name + ".fuzzkey"), *signed_);
        if (other)
            if (auto both = hub::Envelope::Sign(hub::ContentStatement::kPayloadType, *payload, {*other, key}))
                Write(out / "content_statement" / (name + ".twokeys"), *both);
    }
    for (auto& file : FilesUnder(www, ".bytes")) {
        if (fs::file_size(file) >= 64 * 1024) continue;
        const std::string bytes = ReadAll(file);
        const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        auto parts = services::ReadCodeFileParts(span);
        if (!parts || !parts->binding) continue;
        const std::string name = file.filename().string();
        if (auto signed_ = services::SignCode(span, *parts->binding, {key}))
            Write(out / "code_signature" / (name + ".fuzzkey"), *signed_);
        if (other)
            if (auto both = services::SignCode(span, *parts->binding, {*other, key}))
                Write(out / "code_signature" / (name + ".twokeys"), *both);
    }
    // A record as the hub writes it, and one by hand with a few roles and modules.
    const fs::path scratch = fs::temp_directory_path() / ("hubkit-seeds-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    auto store = hub::TrustStore::Load(scratch.string());
    (void)store.RaiseContentVersion("android/test/mainapp", 3);
    (void)store.RaiseModuleVersion("MainApp", "1.0.0");
    Write(out / "trust_store" / "written.json", ReadAll(scratch / hub::TrustStore::kFileName));
    fs::remove_all(scratch);
    Write(out / "trust_store" / "roles.json",
          R"({"format": "hubkit-trust", "content": {"android/test/mainapp": 12, "ios/production/level1": 1},)"
          R"( "modules": {"MainApp": "1.10.2", "Level1": "2.0"}})" "\n");
    Write(out / "trust_store" / "versions.txt", "1.10.2\n1.9.10-beta\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: hubkit_fuzz_seeds SOURCE_DIR SAMPLE_APP_DIR OUT_DIR\n";
        return 2;
    }
    const fs::path source = argv[1], sampleApp = argv[2], out = argv[3];
    const fs::path bundleSources = source / "samples/sampleapp-bundles";
    fs::remove_all(out);

    // Images: the sample PNGs and JPEG versions of them.
    std::vector<std::string> jpegs;
    for (auto& png : FilesUnder(bundleSources / "textures", ".png")) {
        std::string bytes = ReadAll(png);
        Write(out / "image" / png.filename(), bytes);
        auto texture = engine::ImageCodec::Decode(png.stem().string(), bytes);
        if (!texture) continue;
        int n = 0;
        for (JpegKind kind : {JpegKind::Baseline, JpegKind::Progressive, JpegKind::Gray}) {
            jpegs.push_back(EncodeJpeg(*texture, kind));
            Write(out / "image" / (png.stem().string() + "-" + std::to_string(n++) + ".jpg"), jpegs.back());
        }
    }

    // Sounds: the sample WAVs, and Ogg Vorbis versions of their first quarter second.
    std::vector<std::string> oggs;
    for (auto& wav : FilesUnder(source / "samples", ".wav")) {
        std::string bytes = ReadAll(wav);
        Write(out / "wav" / wav.filename(), bytes);
        if (auto clip = engine::WavDecoder::Decode(wav.stem().string(), bytes)) {
            oggs.push_back(EncodeOgg(*clip));
            if (!oggs.back().empty()) Write(out / "ogg" / (wav.stem().string() + ".ogg"), oggs.back());
        }
    }

    // Bundles: the sample app's, and one that holds the formats they lack.
    for (auto& bundle : FilesUnder(sampleApp / "StreamingAssets"))
        if (bundle.extension() == ".abpack" || bundle.filename() == "mainapp") Write(out / "bundle" / bundle.filename(), ReadAll(bundle));
    engine::AssetBundleWriter writer("mixed.abpack");
    if (!jpegs.empty()) writer.Add("photo", engine::BundleAssetType::Texture, jpegs.front(), ".jpg");
    if (!oggs.empty()) writer.Add("tune", engine::BundleAssetType::Audio, oggs.front(), ".ogg");
    writer.Add("card", engine::BundleAssetType::Template, ReadAll(bundleSources / "templates/NoInternetPopup.json"), ".json");
    writer.Add("pipe", engine::BundleAssetType::Material, ReadAll(bundleSources / "materials/Custom_Pipe.json"), ".json");
    writer.Add("note", engine::BundleAssetType::Text, std::string("hello"), ".txt");
    if (auto bytes = writer.Write()) Write(out / "bundle" / "mixed.abpack", *bytes);

    // Scene and template descriptions; the first byte picks how the harness uses the text.
    std::vector<fs::path> descriptions = FilesUnder(bundleSources / "scenes", ".json");
    for (auto& file : FilesUnder(bundleSources / "templates", ".json")) descriptions.push_back(file);
    for (auto& file : FilesUnder(source / "samples/sampleapp/Scenes", ".json")) descriptions.push_back(file);
    for (auto& file : descriptions)
        for (char use : {'\0', '\1', '\2', '\3'})
            Write(out / "scene" / (file.stem().string() + "-" + std::to_string(int(use)) + ".json"),
                  std::string(1, use) + ReadAll(file));

    // The app's configuration files.
    Write(out / "app_config" / "app.json", ReadAll(source / "samples/sampleapp/app.json"));
    Write(out / "app_config" / "config.json", ReadAll(source / "samples/sampleapp/StreamingAssets/config.json"));

    // File lists, package descriptions and packages of the sample content.
    for (auto& app : {std::string("mainapp"), std::string("level1")}) {
        std::vector<hub::FileListEntry> entries;
        std::vector<engine::AssetBundleWriter::ArchiveFile> files;
        for (auto& file : FilesUnder(source / "samples/content" / app)) {
            std::string relative = fs::relative(file, source / "samples/content").generic_string();
            entries.push_back({relative, hub::Md5OfFile(file.string()).value_or("")});
            files.push_back({relative, ReadAll(file), false});
        }
        std::string list = hub::ContentLayout::FormatFileList(entries);
        Write(out / "filelist" / (app + ".txt"), list);
        if (!entries.empty()) Write(out / "filelist" / (app + "-line.txt"), hub::ContentLayout::FormatFileListLine(entries.front()));
        if (auto zip = engine::AssetBundleWriter::WriteArchive(files)) {
            Write(out / "zip_extract" / (app + ".zip"), *zip);
            hub::PackageDescription description{hub::Md5OfText(*zip), static_cast<int64_t>(zip->size())};
            Write(out / "package_description" / (app + ".zip.txt"), hub::ContentLayout::FormatPackageDescription(description));
        }
    }

    // Atlases over the sample textures' names.
    std::string atlas = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TextureAtlas imagePath=\"ui.png\">\n";
    int y = 0;
    for (auto& png : FilesUnder(bundleSources / "textures", ".png")) {
        atlas += "  <SubTexture name=\"" + png.stem().string() + "\" x=\"0\" y=\"" + std::to_string(y) +
                 "\" width=\"16\" height=\"8\"/>\n";
        y += 8;
    }
    atlas += "</TextureAtlas>\n";
    Write(out / "atlas" / "ui.xml", atlas);

    // Fonts: the sample's, and the system's sans font the renderer falls back on.
    for (auto& font : FilesUnder(bundleSources / "fonts", ".ttf")) Write(out / "font" / font.filename(), ReadAll(font));
    for (auto& path : engine::TextRenderer::DefaultSansPaths())
        if (fs::exists(path)) {
            Write(out / "font" / fs::path(path).filename(), ReadAll(path));
            break;
        }

    // Scenes to render (fuzz/RenderSceneInput.h): the sample scenes and templates over the atlas
    // above, and one that draws every kind the renderer has with ordinary numbers.
    const std::string renderAtlas = std::string(1, '\0') +
        "<TextureAtlas imagePath=\"case.png\"><SubTexture name=\"star\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/>"
        "<SubTexture name=\"panel\" x=\"16\" y=\"0\" width=\"48\" height=\"32\"/></TextureAtlas>";
    for (auto& file : FilesUnder(bundleSources / "scenes", ".json"))
        Write(out / "render_scene" / file.filename(), ReadAll(file) + renderAtlas);
    for (auto& file : FilesUnder(bundleSources / "templates", ".json"))
        Write(out / "render_scene" / file.filename(), "{\"objects\": [" + ReadAll(file) + "]}" + renderAtlas);
    const std::string node = R"({"type":"RectTransform","fields":{"anchorMin":[0.5,0.5],"anchorMax":[0.5,0.5],"sizeDelta":)";
    const std::string stretched = R"({"type":"RectTransform","fields":{"anchorMin":[0,0],"anchorMax":[1,1]}})";
    const std::string everything = std::string(R"({"name":"Everything","objects":[)") +
        R"({"name":"Camera","components":[{"type":"Camera","fields":{"backgroundColor":[0.1,0.2,0.3,1],"orthographicSize":5}}]},)" +
        R"({"name":"Line","components":[{"type":"LineRenderer","fields":{"startWidth":0.5,"endWidth":0.1,"textureMode":"Tile",)" +
        R"("positions":[[-3,-2,0],[2,1,0],[3,-1,0]],"material":{"asset":"material"}}}]},)" +
        R"({"name":"Canvas","components":[)" + stretched + R"(,{"type":"Canvas"},{"type":"CanvasScaler","fields":)" +
        R"({"uiScaleMode":"ScaleWithScreenSize","referenceResolution":[480,320],"matchWidthOrHeight":1}}],"children":[)" +
        R"({"name":"Back","components":[)" + stretched + R"(,{"type":"Image","fields":{"color":[0.2,0.3,0.4,1]}}]},)" +
        R"({"name":"Tiles","components":[)" + node + R"([200,100]}},{"type":"Image","fields":{"sprite":{"asset":"star"},"type":"Tiled"}}]},)" +
        R"({"name":"Pie","components":[)" + node + R"([80,80],"anchoredPosition":[100,50]}},{"type":"Image","fields":)" +
        R"({"sprite":{"asset":"panel"},"type":"Filled","fillMethod":"Radial360","fillAmount":0.6,"preserveAspect":true}}]},)" +
        R"({"name":"Raw","components":[)" + node + R"([60,60],"anchoredPosition":[-120,-60]}},{"type":"RawImage","fields":)" +
        R"({"texture":{"asset":"texture"},"uvRect":[0.25,0,2,1.5]}}]},)" +
        R"({"name":"Label","components":[)" + stretched + R"(,{"type":"Text","fields":{"text":"No <b>Internet</b>\nPlease check \u4e2d",)" +
        R"("font":{"asset":"font"},"fontSize":40,"alignment":"MiddleCenter","lineSpacing":1.2}}]}]}]})";
    Write(out / "render_scene" / "everything.json", everything + renderAtlas);

    // The ads configuration, CSV tables, and signed code files (a manifest and a small payload).
    for (auto& json : FilesUnder(source / "samples/server", ".json"))
        Write(out / "sdk_config" / json.filename(), ReadAll(json));
    Write(out / "sdk_config" / "minimal.json",
          R"({"remote_config":{"PHONE_REWARDED_IDS":"APPLOVIN-a,APPLOVIN-b","BANNER_TIMER":10},)"
          R"("more_games":{"apps":[{"store_id":"com.x","icon_name":"x.png","icon":"http://h/x.png"}]},)"
          R"("vitial_phone":{"apps":[{"rank":1,"frequency":3,"video_download_url":"http://h/v.mp4"}]}})");
    for (auto& csv : FilesUnder(source / "samples", ".csv")) Write(out / "csv" / csv.filename(), ReadAll(csv));
    // Request targets and Range headers as clients of `hubkit serve` send them.
    Write(out / "serve_request" / "plain", "/android/production/1/mainapp.txt?ran=0123\nbytes=0-99");
    Write(out / "serve_request" / "escaped", "/a%20b/%2e%2e/c%00d\nbytes=-500,100-,0-0");
    Write(out / "serve_request" / "bad", "/%zz%4\nbytes=9-1,99999999999999999999-");
    // The sample's signed symbol manifests, as the content server holds them.
    for (auto& file : FilesUnder(sampleApp.parent_path() / "www", ".bytes"))
        if (fs::file_size(file) < 64 * 1024) Write(out / "code_signature" / file.filename(), ReadAll(file));
    if (auto key = services::CodeSigningKey::Generate()) {
        for (const std::string& payload : {std::string("not a manifest\n"), std::string("\x7f" "ELF", 4)}) {
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
            if (auto signed_ = key->Sign(bytes)) Write(out / "code_signature" / (std::to_string(payload.size()) + ".bytes"), *signed_);
        }
    }
    // Videos: the sample house video and tiny clips of each container and codec, one whose
    // picture size changes on the way.
    for (auto& mp4 : FilesUnder(source / "samples/server", ".mp4")) Write(out / "video" / mp4.filename(), ReadAll(mp4));
    {
        const fs::path scratch = out / "video-scratch";
        fs::create_directories(scratch);
        const engine::VideoPart changing[] = {{24, 16, 2}, {40, 23, 2}};
        struct Clip {
            std::string name;
            std::vector<engine::VideoPart> parts;
            engine::VideoCodec codec;
        };
        const Clip clips[] = {
            {"tiny.mp4", {{16, 16, 3}}, engine::VideoCodec::Mpeg4},   {"odd.mkv", {{33, 17, 3}}, engine::VideoCodec::Mpeg4},
            {"tiny-h264.mp4", {{16, 16, 3}}, engine::VideoCodec::H264}, {"changing.avi", {std::begin(changing), std::end(changing)}, engine::VideoCodec::Mpeg4},
        };
        for (const Clip& clip : clips)
            if (engine::WriteVideo((scratch / clip.name).string(), clip.parts, 5, engine::DrawTestPattern, clip.codec))
                Write(out / "video" / clip.name, ReadAll(scratch / clip.name));
        fs::remove_all(scratch);
    }
    WriteTrustSeeds(sampleApp.parent_path() / "www", out);

    // Delta updates: an index (first byte even) and a real patch (odd, then the target size in
    // 64-byte units) of the old bytes the harness applies patches to.
    {
        std::string oldBytes;
        for (int i = 0; i < 20000; ++i) oldBytes += static_cast<char>((i * 2654435761u) >> 13);
        std::string newBytes = oldBytes.substr(0, 19200);
        newBytes.replace(5000, 300, std::string(300, 'x'));
        hub::PatchIndex index;
        index.app = "mainapp";
        hub::PatchIndex::Target target;
        target.md5 = hub::Md5OfText(newBytes);
        target.size = static_cast<int64_t>(newBytes.size());
        target.from[hub::Md5OfText(oldBytes)] = {std::string(64, 'a'), 120};
        index.files["mainapp/ui.bundle"] = target;
        Write(out / "delta_patch" / "index", std::string(1, '\0') + index.Json());
        hub::DeltaPatch::Settings settings;
        settings.maxRatio = 1.0;
        if (auto patch = hub::DeltaPatch::Make(oldBytes, newBytes, settings); patch && *patch) {
            const int64_t units = static_cast<int64_t>(newBytes.size()) / 64;
            Write(out / "delta_patch" / "patch",
                  std::string(1, '\1') + static_cast<char>(units >> 8) + static_cast<char>(units & 0xff) + **patch);
        }
    }
    // Symbol manifests: the sample module's metadata images without their signatures.
    for (auto& file : FilesUnder(sampleApp.parent_path() / "www", ".bytes")) {
        if (fs::file_size(file) >= 64 * 1024) continue;
        const std::string bytes = ReadAll(file);
        const auto payload = services::SignatureTrailer::Payload(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        const std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
        if (text.starts_with("hubkit-symbol-manifest ")) Write(out / "symbol_manifest" / file.filename(), text);
    }

    // The analytics queue as the delivery leaves it: events waiting, and a batch marked by a send
    // the collector did not take.
    {
        const fs::path folder = fs::temp_directory_path() / ("hubkit-seeds-queue-" + std::to_string(getpid()));
        fs::remove_all(folder);
        std::atomic<bool> tried{false};
        services::DeliverySettings settings;
        settings.endpoint = "http://collector.invalid/collect";
        settings.batchSize = 2;
        settings.firstRetrySeconds = 60;
        settings.transport = [&tried](const std::string&, const std::string&) {
            tried = true;
            return 503;
        };
        if (services::EventDelivery::Start(folder.string(), settings)) {
            for (int i = 0; i < 5; ++i)
                services::EventDelivery::Enqueue(
                    R"({"name":"map","params":{"unzip":"success","time_spent":")" + std::to_string(i) + "\"}}",
                    1'700'000'000'000 + i);
            for (int wait = 0; !tried && wait < 5000; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            services::EventDelivery::Stop();
            Write(out / "queue_db" / "queue.db", ReadAll(folder / "queue.db"));
        }
        fs::remove_all(folder);
    }
    // The regression cases of both, as further seeds: older and damaged forms of each.
    for (auto& file : FilesUnder(source / "tests/fuzzcases")) {
        const std::string name = file.filename().string();
        for (const std::string harness : {"queue_db", "symbol_manifest"})
            if (name.starts_with(harness + "_")) Write(out / harness / name, ReadAll(file));
    }
    std::cout << "seeds written to " << out.string() << "\n";
    return 0;
}
