/*
 * Checks the engine's image decoder against PNG files made byte by byte and against stored
 * fixtures, covering pixel layouts, size limits and damaged input. Read and ReadError run the same
 * decode and keep either the texture or the message, so a test can state which of the two it
 * expects. PixelFromTop hides the bottom-up row order of textures, letting expected colours be
 * written as the file stores them.
 */
#include "ImageTestSupport.h"

#include "engine/assets/ContentLimits.h"
#include "engine/assets/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using imagetest::MakePng;
using imagetest::PngChunk;

namespace {

// A file that cannot be opened gives an empty string, so the failure shows in the caller's own
// checks.
std::string Fixture(const std::string& name) {
    std::ifstream in(fs::path(HUBKIT_SOURCE_DIR) / "tests/assets/fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// RGBA at (x, y) counted from the top row, as the file stores it.
std::vector<int> PixelFromTop(const engine::Texture2D& t, int x, int y) {
    // Texture rows start at the bottom. In a 2 x 2 texture the file's top-left pixel is in row 2 -
    // 1 - 0 = 1, at byte (1 * 2 + 0) * 4 = 8.
    const uint8_t* p = t.pixels.data() + (static_cast<size_t>(t.height - 1 - y) * t.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::shared_ptr<engine::Texture2D> Read(const std::string& bytes) {
    auto texture = engine::ImageCodec::Read("t", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return texture ? *texture : nullptr;
}

// An empty result means the bytes decoded; a failure returns the decoder's message.
std::string ReadError(const std::string& bytes) {
    auto texture = engine::ImageCodec::Read("t", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return texture ? "" : texture.message();
}

class ImageCodecTest : public ::testing::Test {
protected:
    // The limits are shared by the whole process. Resetting them here also covers a test that
    // stopped at a failed assertion.
    void TearDown() override { engine::ContentLimits::Reset(); }
};

TEST_F(ImageCodecTest, EveryPngLayoutBecomesRgbaWithTheTopRowLast) {
    struct Case {
        const char* what;
        std::string png;
        std::vector<int> topLeft, bottomRight;
    };
    // Entry 0 is red and entry 1 is blue. The 1-bit row 0x0F is 00001111 in binary, so its first
    // four pixels are red and the last four blue. The tRNS chunk used below holds one alpha value,
    // which makes entry 0 transparent and leaves entry 1 opaque.
    const std::string palette = PngChunk("PLTE", std::string("\xFF\x00\x00\x00\x00\xFF", 6));
    const Case cases[] = {
        {"RGBA", MakePng(2, 2, 8, 6, {std::string("\x01\x02\x03\x04\x00\x00\x00\x00", 8), std::string(4, '\0') + "\x09\x08\x07\x06"}),
         {1, 2, 3, 4}, {9, 8, 7, 6}},
        {"RGB gets an opaque alpha", MakePng(2, 2, 8, 2, {std::string("\x0A\x0B\x0C\x00\x00\x00", 6), std::string("\x00\x00\x00\x14\x15\x16", 6)}),
         {10, 11, 12, 255}, {20, 21, 22, 255}},
        {"grey", MakePng(2, 2, 8, 0, {std::string("\x40\x00", 2), std::string("\x00\x80", 2)}), {64, 64, 64, 255}, {128, 128, 128, 255}},
        {"grey with alpha", MakePng(1, 2, 8, 4, {std::string("\x40\x7F", 2), std::string("\x10\x20", 2)}), {64, 64, 64, 127}, {16, 16, 16, 32}},
        {"16-bit RGBA keeps the high bytes", MakePng(1, 1, 16, 6, {std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 8)}),
         {0x12, 0x56, 0x9A, 0xDE}, {0x12, 0x56, 0x9A, 0xDE}},
        {"1-bit palette", MakePng(8, 1, 1, 3, {std::string("\x0F", 1)}, palette), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"palette with transparency", MakePng(2, 1, 8, 3, {std::string("\x00\x01", 2)}, palette + PngChunk("tRNS", std::string("\x00", 1))),
         {255, 0, 0, 0}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto texture = Read(c.png);
        ASSERT_TRUE(texture) << ReadError(c.png);
        ASSERT_EQ(texture->pixels.size(), static_cast<size_t>(texture->width) * texture->height * 4);
        EXPECT_EQ(PixelFromTop(*texture, 0, 0), c.topLeft);
        EXPECT_EQ(PixelFromTop(*texture, texture->width - 1, texture->height - 1), c.bottomRight);
    }
}

TEST_F(ImageCodecTest, AnInterlacedPngComesOutInPlace) {
    // 9 x 9, pixel (x, y) from the top is (20x, 20y, 7).
    auto texture = Read(Fixture("interlaced.png"));
    ASSERT_TRUE(texture) << ReadError(Fixture("interlaced.png"));
    // The size is asserted first because the loops index the pixels directly.
    ASSERT_EQ(texture->width, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(PixelFromTop(*texture, x, y), (std::vector<int>{20 * x, 20 * y, 7, 255}));
}

TEST_F(ImageCodecTest, WhatThePngWriterMakesReadsBackPixelForPixel) {
    auto original = engine::ImageCodec::Blank(5, 3, "pattern");
    // Multiplying by 7 and wrapping at 256 gives each of the 60 bytes a different value, so a
    // swapped row, column or channel cannot go unnoticed. Alpha varies too, which shows that it is
    // kept as it is.
    for (size_t i = 0; i < original->pixels.size(); ++i) original->pixels[i] = static_cast<uint8_t>(i * 7);
    auto png = engine::ImageCodec::EncodeToPNG(*original);
    auto back = engine::ImageCodec::Decode("back", png.data(), png.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->height, 3);
    EXPECT_EQ(back->pixels, original->pixels);
}

TEST_F(ImageCodecTest, JpegFilesOfEveryColourKindDecode) {
    // The card: a green top row over a red left half and a blue right half, 16 x 8.
    for (const char* file : {"card.jpg", "card_progressive.jpg", "card_cmyk.jpg"}) {
        SCOPED_TRACE(file);
        auto texture = Read(Fixture(file));
        ASSERT_TRUE(texture) << ReadError(Fixture(file));
        EXPECT_EQ(texture->width, 16);
        EXPECT_EQ(texture->height, 8);
        auto near = [](std::vector<int> got, std::vector<int> want) {
            for (size_t i = 0; i < 4; ++i)
                if (std::abs(got[i] - want[i]) > 24) return false;
            return true;
        };
        EXPECT_TRUE(near(PixelFromTop(*texture, 0, 0), {0, 255, 0, 255}));
        EXPECT_TRUE(near(PixelFromTop(*texture, 2, 5), {255, 0, 0, 255}));
        EXPECT_TRUE(near(PixelFromTop(*texture, 13, 5), {0, 0, 255, 255}));
    }
    auto gray = Read(Fixture("card_gray.jpg"));
    ASSERT_TRUE(gray);
    auto pixel = PixelFromTop(*gray, 2, 5);
    // A grey file must come out with equal red, green and blue and an opaque alpha; the exact
    // shade is left open.
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[1], pixel[2]);
    EXPECT_EQ(pixel[3], 255);
}

TEST_F(ImageCodecTest, DeclaredSizesBeyondTheLimitsAreRefusedBeforeDecoding) {
    // The headers claim sizes whose pixels would take gigabytes; the files hold one row or less.
    std::string row(4, '\0');
    std::string jpeg = Fixture("card.jpg");
    auto withJpegSize = [&](uint16_t width, uint16_t height) {
        std::string bytes = jpeg;
        // Finds the baseline frame header. After the two marker bytes come two of length and one
        // of precision, so the height is at offset 5 and the width at 7, both high byte first.
        // 60000 is 0xEA60 and is written as EA 60.
        size_t sof = bytes.find("\xFF\xC0");
        bytes[sof + 5] = static_cast<char>(height >> 8);
        bytes[sof + 6] = static_cast<char>(height & 0xFF);
        bytes[sof + 7] = static_cast<char>(width >> 8);
        bytes[sof + 8] = static_cast<char>(width & 0xFF);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"PNG too wide", MakePng(8193, 1, 8, 6, {row})},
        {"PNG too tall", MakePng(1, 8193, 8, 6, {row})},
        {"PNG of a billion pixels", MakePng(0x7FFFFFFF, 0x7FFFFFFF, 8, 6, {row})},
        {"JPEG too wide", withJpegSize(60000, 8)},
        {"JPEG too tall", withJpegSize(16, 60000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = ReadError(c.bytes);
        EXPECT_NE(error, "");
        // The message must speak of a limit. These files also lack the pixel data they claim, and
        // failing for that reason would mean that decoding had already begun.
        EXPECT_NE(error.find("limit"), std::string::npos) << error;
    }

    // The limits are settings: the same file passes or fails with them.
    std::string png = MakePng(100, 1, 8, 0, {std::string(100, '\x10')});
    EXPECT_TRUE(Read(png));
    engine::ContentLimits limits;
    // The file has 100 x 1 pixels, one more than this allows.
    limits.maxImagePixels = 99;
    engine::ContentLimits::Set(limits);
    EXPECT_NE(ReadError(png).find("over the limit"), std::string::npos) << ReadError(png);
    // Back to the defaults first, so the refusal below comes from the width of 100 against 64 and
    // not from the pixel count.
    limits = {};
    limits.maxImageWidth = 64;
    engine::ContentLimits::Set(limits);
    EXPECT_FALSE(Read(png));
    EXPECT_FALSE(Read(Fixture("card.jpg")) == nullptr) << "16 x 8 stays within 64";
}

TEST_F(ImageCodecTest, DamagedFilesFailWithAReasonAndLeaveTheTextureAlone) {
    std::string png = MakePng(2, 2, 8, 6, {std::string(8, '\x11'), std::string(8, '\x22')});
    std::string jpeg = Fixture("card.jpg");
    // Huffman tables whose code counts add up past 256 entries.
    std::string hugeTable = jpeg;
    // After the marker come two bytes of length and one of table class and number, so the sixteen
    // code counts start at offset 5. Setting each to 32 makes 512 codes in total.
    size_t dht = hugeTable.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    for (int i = 0; i < 16; ++i) hugeTable[dht + 5 + i] = '\x20';
    std::string badCrc = png;
    // The signature takes 8 bytes and the IHDR chunk 25, which gives 33; the next 8 are the IDAT
    // length and type. Ten bytes into the body is past the 7 bytes of zlib and block headers, so a
    // pixel byte changes while the stored checksum stays.
    badCrc[33 + 8 + 10] ^= 0x55;  // inside the IDAT body
    // Cutting 20 bytes takes off the 12 of the IEND chunk, the 4 of the IDAT checksum and the last
    // 4 of the IDAT body.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not an image", "hello, world"},
        {"PNG signature only", png.substr(0, 8)},
        {"PNG cut in its data", png.substr(0, png.size() - 20)},
        {"PNG with a damaged checksum", badCrc},
        {"PNG of 0 x 0", MakePng(0, 0, 8, 6, {})},
        {"PNG with a bit depth it cannot have", MakePng(1, 1, 7, 6, {std::string(4, '\0')})},
        {"JPEG header only", jpeg.substr(0, 20)},
        {"JPEG Huffman counts past 256", hugeTable},
    };
    for (auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_NE(ReadError(bytes), "");
        auto texture = engine::ImageCodec::Blank(3, 3, "kept");
        // Decodes into a texture that already has content. After a failure it must still be 3 x 3,
        // with its 3 * 3 * 4 = 36 bytes.
        EXPECT_FALSE(engine::ImageCodec::LoadImage(texture.operator*(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size(), engine::TextureCopy::KeepReadable));
        EXPECT_EQ(texture->width, 3);
        EXPECT_EQ(texture->pixels.size(), 36u);
    }
}

TEST_F(ImageCodecTest, AProgressiveFileThatRepeatsScansWithoutEndIsRefused) {
    // The last scan of the progressive card, repeated until the file holds hundreds of scans;
    // each costs a pass over the whole image, so a small file could keep the decoder busy.
    std::string jpeg = Fixture("card_progressive.jpg");
    // The last start-of-scan marker up to the end-of-image marker is one complete scan, header and
    // coded data together. It can therefore be appended again and again, as long as the end marker
    // is put back afterwards.
    size_t lastScan = jpeg.rfind("\xFF\xDA");
    size_t end = jpeg.rfind("\xFF\xD9");
    ASSERT_NE(lastScan, std::string::npos);
    std::string scan = jpeg.substr(lastScan, end - lastScan);
    std::string endless = jpeg.substr(0, end);
    for (int i = 0; i < 400; ++i) endless += scan;
    endless += "\xFF\xD9";
    std::string error = ReadError(endless);
    // The message has to name the scans, which shows that their number caused the refusal and not
    // some other damage.
    EXPECT_NE(error.find("scans"), std::string::npos) << error;
    // A few repeats are only a warning to the decoder, and the image comes out.
    std::string some = jpeg.substr(0, end) + scan + scan + "\xFF\xD9";
    EXPECT_TRUE(Read(some)) << ReadError(some);
}

} // namespace
