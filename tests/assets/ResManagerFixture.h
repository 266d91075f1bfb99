#pragma once

#include "engine/assets/ImageCodec.h"
#include "engine/assets/Resources.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/assets/PathUtil.h"
#include "hub/assets/ResManager.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace restest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A w x h PNG whose pixels are all (tag, 0, 0, 255), so two images tell apart by size or tag.
inline Bytes Png(int width, int height, uint8_t tag = 200) {
    auto texture = engine::ImageCodec::Blank(width, height);
    for (size_t i = 0; i < texture->pixels.size(); i += 4) {
        texture->pixels[i] = tag;
        texture->pixels[i + 3] = 255;
    }
    return engine::ImageCodec::EncodeToPNG(*texture);
}

// A mono 16-bit WAV of `frames` silent frames at 8 kHz.
inline Bytes Wav(uint32_t frames) {
    auto u32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [](Bytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    Bytes b;
    const uint32_t dataSize = frames * 2;
    for (char c : std::string("RIFF")) b.push_back(static_cast<uint8_t>(c));
    u32(b, 36 + dataSize);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    u32(b, 16);
    u16(b, 1);
    u16(b, 1);
    u32(b, 8000);
    u32(b, 16000);
    u16(b, 2);
    u16(b, 16);
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    u32(b, dataSize);
    b.resize(b.size() + dataSize, 0);
    return b;
}

// A fresh engine on the virtual clock with the app's three folders and the built-in resource
// store in a temp folder of the test's own; log lines are collected.
class ResManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir = fs::temp_directory_path() / ("hubkit-res-" + std::to_string(random()) + std::to_string(random()));
        for (const char* sub : {"StreamingAssets", "data", "cache", "resources"}) fs::create_directories(dir / sub);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::Reset();
        engine::Application::SetStreamingAssetsPath((dir / "StreamingAssets").string());
        engine::Application::SetPersistentDataPath((dir / "data").string());
        engine::Application::SetTemporaryCachePath((dir / "cache").string());
        engine::Resources::SetRoot((dir / "resources").string());
    }

    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Resources::SetRoot("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    hub::ResManager* rm() { return hub::ResManager::Instance(); }

    // Writes a file under the test folder (folders made as needed).
    void Write(const fs::path& relative, const Bytes& bytes) {
        fs::path file = dir / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    void Write(const fs::path& relative, const std::string& text) { Write(relative, ToBytes(text)); }
    // Writes the byte-reversed copy of a file: relative + ".txt".
    void WriteReversed(const fs::path& relative, Bytes bytes) {
        std::reverse(bytes.begin(), bytes.end());
        Write(relative.string() + ".txt", bytes);
    }
    void WriteReversed(const fs::path& relative, const std::string& text) { WriteReversed(relative, ToBytes(text)); }

    bool Run(const std::function<bool()>& done, uint64_t frames = 600) {
        return engine::Engine::Instance().RunUntil(done, frames);
    }

    // Loads one asset and steps until it ends; the outcome is the delivered asset, or null on
    // failure.
    struct Outcome {
        bool ended = false;
        bool loaded = false;
        hub::ResManager::AssetPtr asset;
    };
    Outcome Load(hub::ResManager::AssetPtr asset) {
        auto outcome = std::make_shared<Outcome>();
        rm()->LoadAsset(
            asset,
            [outcome](hub::ResManager::AssetPtr a) {
                outcome->ended = outcome->loaded = true;
                outcome->asset = a;
            },
            [outcome](hub::ResManager::AssetPtr) { outcome->ended = true; });
        Run([&] { return outcome->ended; });
        return *outcome;
    }

    fs::path dir;
    hubtest::LogCapture log;
};

inline hub::ResManager::AssetPtr MakeAsset(const std::string& url, hub::AssetType type,
                                           hub::AssetPath path = hub::AssetPath::StreamingAssets, bool cached = false) {
    return std::make_shared<hub::ResManager::Asset>(url, type, path, cached);
}

} // namespace restest
