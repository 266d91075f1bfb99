#include "engine/assets/ImageReaders.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace engine {
namespace {

// A progressive file may repeat scans without end, each one a full pass over the image; real
// encoders write about a dozen.
constexpr int kMaxScans = 256;

// libjpeg reports errors through error_exit, which must not return: it jumps back to the
// setjmp in Decode. As with the PNG reader, what outlives a jump is owned by the caller.
struct JpegRead {
    jpeg_error_mgr errors;  // first, so the library's pointer to it is a pointer to this
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    ContentLimits limits;
    std::vector<uint8_t>* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool tooLarge = false;
};

[[noreturn]] void OnError(j_common_ptr info) {
    auto* read = reinterpret_cast<JpegRead*>(info->err);
    (*info->err->format_message)(info, read->message);
    std::longjmp(read->jump, 1);
}

void OnMessage(j_common_ptr, int) {
    // Warnings (damaged data that the decoder works around) and traces are not logged.
}

void OnProgress(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        auto* read = reinterpret_cast<JpegRead*>(info->err);
        std::snprintf(read->message, sizeof read->message, "more than %d scans", kMaxScans);
        std::longjmp(read->jump, 1);
    }
}

// Adobe CMYK files store the inks inverted, so each channel times black is the visible value.
void CmykToRgba(uint8_t* row, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        uint8_t* p = row + x * 4;
        const unsigned k = p[3];
        p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
        p[3] = 0xFF;
    }
}

bool Decode(jpeg_decompress_struct& cinfo, JpegRead& read, const uint8_t* data, size_t length) {
    if (setjmp(read.jump)) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &read.progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    if (!CheckImageSize(cinfo.image_width, cinfo.image_height, read.limits)) {
        read.tooLarge = true;
        read.width = static_cast<int>(cinfo.image_width);
        read.height = static_cast<int>(cinfo.image_height);
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4 || cinfo.output_width != cinfo.image_width ||
        cinfo.output_height != cinfo.image_height) {
        std::strcpy(read.message, "unexpected output layout");
        return false;
    }
    const size_t width = cinfo.output_width;
    const size_t height = cinfo.output_height;
    const size_t row = width * 4;
    read.width = static_cast<int>(width);
    read.height = static_cast<int>(height);
    read.pixels->resize(row * height);
    // Rows land bottom to top straight away: no second pass to flip them.
    while (cinfo.output_scanline < height) {
        JSAMPROW target = read.pixels->data() + row * (height - 1 - cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            std::strcpy(read.message, "the decoder stopped early");
            return false;
        }
        if (cmyk) CmykToRgba(target, width);
    }
    // The rest of the file (trailing markers) is not needed.
    jpeg_abort_decompress(&cinfo);
    return true;
}

} // namespace

bool LooksLikeJpeg(const uint8_t* data, size_t length) {
    return data && length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

Result<DecodedImage> ReadJpeg(const uint8_t* data, size_t length, const ContentLimits& limits) {
    if (!LooksLikeJpeg(data, length)) return Fail("not a JPEG file", ErrorKind::Invalid);
    if (length > 0xFFFFFFFFu) return Fail("JPEG: the file is too large", ErrorKind::Invalid);
    DecodedImage image;
    JpegRead read;
    read.limits = limits;
    read.pixels = &image.pixels;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = OnError;
    read.errors.emit_message = OnMessage;
    read.progress.progress_monitor = OnProgress;
    bool decoded = false;
    try {
        decoded = Decode(cinfo, read, data, length);
    } catch (const std::bad_alloc&) {
        std::strcpy(read.message, "out of memory");
    }
    jpeg_destroy_decompress(&cinfo);
    if (read.tooLarge) return CheckImageSize(read.width, read.height, limits).error();
    if (!decoded) return Fail(std::string("JPEG: ") + read.message, ErrorKind::Invalid);
    image.width = read.width;
    image.height = read.height;
    return image;
}

} // namespace engine
