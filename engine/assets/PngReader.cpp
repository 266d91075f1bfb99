#include "engine/assets/ImageReaders.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace engine {
namespace {

// Everything the libpng callbacks and the jump target share. libpng reports errors by
// longjmp, so the function that calls setjmp keeps no object with a destructor of its own:
// whatever must survive a jump lives here, owned by the caller.
struct PngRead {
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t offset = 0;
    char message[160] = {};
    ContentLimits limits;
    std::vector<uint8_t>* pixels = nullptr;
    std::vector<png_bytep>* rows = nullptr;
    int width = 0;
    int height = 0;
    bool tooLarge = false;
};

void OnError(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::strncpy(read->message, message ? message : "error", sizeof read->message - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {
    // Warnings are about ancillary data that is skipped; the image itself is still whole.
}

void ReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (count > read->length - read->offset) png_error(png, "the file ends early");
    std::memcpy(out, read->data + read->offset, count);
    read->offset += count;
}

// Text, colour profiles and other metadata are never used; skipping them keeps their
// decompression (zTXt, iCCP) out of reach of the file.
constexpr png_byte kIgnoredChunks[] = {
    'b', 'K', 'G', 'D', '\0', 'c', 'H', 'R', 'M', '\0', 'e', 'X', 'I', 'f', '\0', 'g', 'A', 'M', 'A', '\0',
    'h', 'I', 'S', 'T', '\0', 'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 'o', 'F', 'F', 's', '\0',
    'p', 'C', 'A', 'L', '\0', 'p', 'H', 'Y', 's', '\0', 's', 'B', 'I', 'T', '\0', 's', 'C', 'A', 'L', '\0',
    's', 'P', 'L', 'T', '\0', 's', 'R', 'G', 'B', '\0', 't', 'E', 'X', 't', '\0', 't', 'I', 'M', 'E', '\0',
    'z', 'T', 'X', 't', '\0',
};

// Returns true when the image was read; on false, read.message or read.tooLarge says why.
bool Decode(png_structp png, png_infop info, PngRead& read) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &read, ReadBytes);
    // Sizes are checked against our own limits below, with our own message; libpng's checks stay
    // at the most the format allows.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(png, 128);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, sizeof kIgnoredChunks / 5);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!CheckImageSize(width, height, read.limits)) {
        read.tooLarge = true;
        read.width = static_cast<int>(width);
        read.height = static_cast<int>(height);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);  // palette and low bit depths to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row = static_cast<size_t>(width) * 4;
    if (png_get_rowbytes(png, info) != row) png_error(png, "unexpected row layout");

    read.width = static_cast<int>(width);
    read.height = static_cast<int>(height);
    read.pixels->resize(row * height);
    read.rows->resize(height);
    // Rows land bottom to top straight away: no second pass to flip them.
    for (png_uint_32 y = 0; y < height; ++y) (*read.rows)[y] = read.pixels->data() + row * (height - 1 - y);
    png_read_image(png, read.rows->data());
    return true;
}

} // namespace

bool LooksLikePng(const uint8_t* data, size_t length) {
    return data && length >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

Result<DecodedImage> ReadPng(const uint8_t* data, size_t length, const ContentLimits& limits) {
    if (!LooksLikePng(data, length)) return Fail("not a PNG file", ErrorKind::Invalid);
    DecodedImage image;
    std::vector<png_bytep> rows;
    PngRead read;
    read.data = data;
    read.length = length;
    read.limits = limits;
    read.pixels = &image.pixels;
    read.rows = &rows;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail("PNG: out of memory", ErrorKind::Other);
    }
    bool decoded = false;
    try {
        decoded = Decode(png, info, read);
    } catch (const std::bad_alloc&) {
        std::strncpy(read.message, "out of memory", sizeof read.message - 1);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (read.tooLarge) return CheckImageSize(read.width, read.height, limits).error();
    if (!decoded) return Fail(std::string("PNG: ") + read.message, ErrorKind::Invalid);
    image.width = read.width;
    image.height = read.height;
    return image;
}

} // namespace engine
