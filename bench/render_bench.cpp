// What a picture of a page costs: the sample app's launch page (its loading bar shown half full
// and the play button up) and its main page, drawn by the software renderer at 1920x1080 on one
// core. The peer is the frame budget of 60 frames a second; the ratio printed is how many times a
// frame fits in it. Target: at least 2x (under 8.3 ms a frame).
//
// The pages are the sample's own scene descriptions with their UI components (the hub's
// behaviour components left out, since only the picture is measured) and their sprites, textures
// and fonts taken from the sample's bundle sources. Rounds alternate between the two pages; the
// median round of each is reported.
//
// Usage: render_bench [SOURCE_DIR] (default: the source tree this program was built from).

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/assets/ImageCodec.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/render/UIRenderer.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kRounds = 9;
constexpr int kFramesPerRound = 30;
constexpr double kBudgetMs = 1000.0 / 60.0;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only what draws (and lays out) stays in the description.
void KeepUiComponents(nlohmann::json& object) {
    static const std::set<std::string> kDrawn = {"RectTransform", "Canvas",   "CanvasScaler", "CanvasGroup", "Image",
                                                 "RawImage",      "Text",     "LineRenderer", "Camera"};
    if (object.contains("components")) {
        nlohmann::json kept = nlohmann::json::array();
        for (auto& component : object["components"])
            if (kDrawn.count(component.value("type", ""))) kept.push_back(component);
        object["components"] = kept;
    }
    if (object.contains("children"))
        for (auto& child : object["children"]) KeepUiComponents(child);
}

// The assets of the sample's bundle description, made from their source files by name.
class SampleAssets {
public:
    explicit SampleAssets(const fs::path& bundles) : root_(bundles) {
        auto description = nlohmann::json::parse(ReadAll(bundles / "mainapp.json"));
        for (auto& bundle : description["bundles"])
            for (auto& asset : bundle["assets"]) entries_[asset["name"]] = asset;
    }
    std::shared_ptr<engine::Asset> Find(const std::string& key) {
        if (auto it = made_.find(key); it != made_.end()) return it->second;
        auto entry = entries_.find(key);
        if (entry == entries_.end()) return nullptr;
        const auto& asset = entry->second;
        std::string type = asset.value("type", "");
        std::shared_ptr<engine::Asset> made;
        if (type == "texture") {
            auto texture = engine::ImageCodec::Decode(key, ReadAll(root_ / asset.value("file", "")));
            if (texture && asset.value("wrapMode", "") == "repeat") texture->wrapMode = engine::TextureWrapMode::Repeat;
            made = texture;
        } else if (type == "sprite") {
            auto sprite = std::make_shared<engine::Sprite>(key);
            sprite->texture = std::dynamic_pointer_cast<engine::Texture2D>(Find(asset.value("texture", "")));
            auto rect = asset.value("rect", std::vector<float>{});
            if (rect.size() == 4) sprite->rect = {rect[0], rect[1], rect[2], rect[3]};
            else if (sprite->texture) sprite->rect = {0, 0, float(sprite->texture->width), float(sprite->texture->height)};
            made = sprite;
        } else if (type == "font") {
            auto font = std::make_shared<engine::Font>(key);
            font->data = ReadAll(root_ / asset.value("file", ""));
            made = font;
        }
        made_[key] = made;
        return made;
    }

private:
    fs::path root_;
    std::map<std::string, nlohmann::json> entries_;
    std::map<std::string, std::shared_ptr<engine::Asset>> made_;
};

bool LoadPage(const std::string& name, const fs::path& file, SampleAssets& assets) {
    auto description = nlohmann::json::parse(ReadAll(file));
    for (auto& object : description["objects"]) KeepUiComponents(object);
    engine::SceneManager::RegisterScene(name, engine::SceneSource{description, [&assets](const std::string& key) {
                                                                      return assets.Find(key);
                                                                  }});
    return engine::SceneManager::LoadSceneNow(name);
}

// The launch page as it looks during an update: the bar shown, half full, and the play button up.
void ShowLaunchProgress() {
    for (auto* root : engine::Engine::Instance().AllRoots()) {
        if (auto* bar = root->FindChild("LoadingBar")) {
            bar->SetActive(true);
            if (auto* group = bar->GetComponent<engine::CanvasGroup>()) group->alpha = 1;
            if (auto* fill = bar->FindChild("Fill")) fill->GetComponent<engine::Image>()->SetFillAmount(0.5f);
        }
        if (auto* button = root->FindChild("Armature/paizi1/Button")) button->SetActive(true);
    }
}

// Milliseconds per frame of each round.
std::vector<double> Rounds(engine::UIRenderer& renderer, engine::RenderTarget& frame) {
    std::vector<double> rounds;
    renderer.Render(frame);  // glyphs and buffers come in here, once
    for (int r = 0; r < kRounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < kFramesPerRound; ++i) renderer.Render(frame);
        rounds.push_back(bench::SecondsSince(start) * 1000.0 / kFramesPerRound);
    }
    return rounds;
}

} // namespace

int main(int argc, char** argv) {
    // This file's name is as the compiler was given it, relative to the build folder (the
    // parent of this program's folder) unless absolute.
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path source = argc > 1 ? fs::path(argv[1])
                               : (self.parent_path().parent_path() / __FILE__).lexically_normal().parent_path().parent_path();
    if (!fs::exists(source / "samples/sampleapp-bundles/mainapp.json")) {
        std::fprintf(stderr, "render: the sample sources are not under %s; give the source folder\n", source.c_str());
        return 2;
    }
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Screen::SetSize(1920, 1080);
    SampleAssets assets(source / "samples/sampleapp-bundles");

    struct Page {
        const char* name;
        std::string scene;
        fs::path file;
        std::vector<double> ms;
    };
    std::vector<Page> pages = {
        {"launch page", "MainApp_Launch", source / "samples/sampleapp/Scenes/MainApp_Launch.json", {}},
        {"main page", "MainApp_MainPage", source / "samples/sampleapp-bundles/scenes/MainApp_MainPage.json", {}},
    };
    engine::UIRenderer renderer;
    engine::RenderTarget frame;
    for (int pass = 0; pass < 3; ++pass)
        for (auto& page : pages) {
            if (!LoadPage(page.scene, page.file, assets)) {
                std::fprintf(stderr, "render: %s does not load\n", page.file.c_str());
                return 2;
            }
            if (page.scene == "MainApp_Launch") ShowLaunchProgress();
            engine::Engine::Instance().Frame();  // layout settles in the canvases' LateUpdate
            for (double ms : Rounds(renderer, frame)) page.ms.push_back(ms);
        }

    bool met = true;
    for (auto& page : pages) {
        double ms = bench::Median(page.ms);
        double ratio = kBudgetMs / ms;
        met = met && ratio >= 2.0;
        std::printf("render: %s at 1920x1080: %.2f ms a frame (%.0f frames/s), %.1fx the 60 fps budget of %.1f ms "
                    "(target >= 2x)\n",
                    page.name, ms, 1000.0 / ms, ratio, kBudgetMs);
        std::string row = std::string("render-") + page.name;
        for (char& c : row) c = c == '_' || c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bench::TableLine(row, std::string(page.name) + " at 1920x1080", "the 60 fps frame budget",
                         bench::Figure("%.1fx", ratio), ">= 2x");
    }
    std::printf("render: %s\n", met ? "target met" : "TARGET MISSED");
    bench::PrintPeakRss();
    return 0;
}
