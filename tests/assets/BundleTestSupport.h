#pragma once

#include "engine/assets/AssetBundleWriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bundletest {

// A mono 16-bit PCM WAV file of `frames` silent frames.
std::string Wav(int frames, int rate = 8000);
// A PNG of w x h pixels; pixel (x, y) of the file's top row first is (x, y, 7, 255).
std::string Png(int width, int height);
// A bundle named `name` holding one text asset per entry of `texts` (asset name -> content).
std::string TextBundle(const std::string& name, const std::map<std::string, std::string>& texts);
// A folder's manifest bundle for these direct dependencies.
std::string ManifestBundle(const std::string& name, const std::map<std::string, std::vector<std::string>>& direct);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace bundletest
