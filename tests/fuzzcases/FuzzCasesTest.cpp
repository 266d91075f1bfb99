// Inputs that broke a parser of outside input once (found by fuzzing, or made after a report of
// one), each with the way it must fail now. The files are small and sit beside this test; the
// fuzz harnesses run them too (build-fuzz/fuzz/fuzz_NAME FILE), where a sanitizer watches.
#include "engine/assets/AssetBundle.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/WavDecoder.h"
#include "engine/audio/OggDecoder.h"
#include "engine/base/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

enum class Parser { Image, Wav, Ogg, Bundle };

struct Case {
    const char* file;
    Parser parser;
    const char* reason;  // a part of the error the input must fail with
};

const Case kCases[] = {
    {"image_huffman_counts_past_256.jpg", Parser::Image, "Bogus Huffman table"},
    // Found by an image harness over the old decoder: it wrote past its 257-entry code table.
    {"image_fuzzed_huffman_table_overflow.jpg", Parser::Image, "Bogus Huffman table"},
    {"image_jpeg_claims_65000_square.jpg", Parser::Image, "over the limit"},
    {"image_png_claims_2g_square.png", Parser::Image, "over the limit"},
    {"wav_rate_past_2_31.wav", Parser::Wav, "sample rate of 2147483648, over the limit"},
    {"wav_zero_channels.wav", Parser::Wav, "0 channels"},
    {"wav_zero_rate.wav", Parser::Wav, "a sample rate of 0"},
    {"wav_half_frame.wav", Parser::Wav, "not a whole number"},
    {"wav_samples_past_the_end.wav", Parser::Wav, "more bytes than the file holds"},
    // Found by the WAV harness against the decoder that took any header.
    {"wav_fuzzed_negative_frequency.wav", Parser::Wav, "the samples come before their format"},
    {"wav_fuzzed_partial_frame.wav", Parser::Wav, "a chunk declares more bytes than the file holds"},
    {"ogg_nine_channels.ogg", Parser::Ogg, "9 channels, over the limit"},
    {"ogg_rate_past_2_31.ogg", Parser::Ogg, "over the limit"},
    // Found by an Ogg harness over the old decoder: undefined shifts, a float too large for an
    // int, a null read, an allocation sized by a header field, a leak on an error path and a
    // stream that kept it busy for more than 10 s.
    {"ogg_fuzzed_shift_of_negative.ogg", Parser::Ogg, "not a Vorbis stream"},
    {"ogg_fuzzed_float_to_int_overflow.ogg", Parser::Ogg, "a damaged Vorbis header"},
    {"ogg_fuzzed_null_load.ogg", Parser::Ogg, "not a Vorbis stream"},
    {"ogg_fuzzed_absurd_allocation.ogg", Parser::Ogg, "not a Vorbis stream"},
    {"ogg_fuzzed_leak_on_error.ogg", Parser::Ogg, "not a Vorbis stream"},
    {"ogg_fuzzed_hang.ogg", Parser::Ogg, "not a Vorbis stream"},
    {"bundle_file_claims_3gb.abpack", Parser::Bundle, "over the limit"},
    // Found by the bundle harness against the reader that allocated whatever an entry declared.
    {"bundle_fuzzed_entry_claims_more_than_memory.abpack", Parser::Bundle, "declares 1862271149 bytes, over the bundle limit"},
    {"bundle_index_type_is_a_number.abpack", Parser::Bundle, "unknown type 5"},
    {"bundle_index_format_is_a_number.abpack", Parser::Bundle, "not a bundle index"},
    {"bundle_template_nested_200000_deep.abpack", Parser::Bundle, "nests deeper than 200"},
    {"bundle_scene_objects_nested_20000_deep.abpack", Parser::Bundle, "nests deeper than 200"},
};

std::string Read(const std::string& name) {
    std::ifstream in(fs::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The error the input fails with, or "" when it was taken.
std::string ErrorOf(Parser parser, const std::string& bytes) {
    switch (parser) {
    case Parser::Image: {
        auto texture = engine::ImageCodec::Read("case", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return texture ? "" : texture.message();
    }
    case Parser::Wav: {
        auto clip = engine::WavDecoder::Read("case", bytes);
        return clip ? "" : clip.message();
    }
    case Parser::Ogg: {
        auto clip = engine::OggDecoder::Read("case", bytes);
        return clip ? "" : clip.message();
    }
    case Parser::Bundle: {
        auto bundle = engine::AssetBundle::LoadFromMemory(bytes);
        if (!bundle) return bundle.message();
        // A bundle that opens must fail in the asset it holds; the reason is in the warning.
        hubtest::LogCapture log;
        bool anyTaken = false;
        for (auto& name : (*bundle)->GetAllAssetNames()) anyTaken |= (*bundle)->LoadAsset(name) != nullptr;
        std::string warnings;
        for (const auto& text : log.Texts()) warnings += text;
        return anyTaken ? "" : warnings;
    }
    }
    return "";
}

TEST(FuzzCasesTest, EveryInputThatOnceBrokeAParserNowFailsWithItsReason) {
    engine::Log::SetStderrEnabled(false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = Read(c.file);
        ASSERT_FALSE(bytes.empty()) << "the case file is missing";
        const std::string error = ErrorOf(c.parser, bytes);
        EXPECT_NE(error.find(c.reason), std::string::npos) << "failed with: \"" << error << "\"";
    }
    engine::Log::SetStderrEnabled(true);
}

} // namespace
