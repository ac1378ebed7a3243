/*
 * Writes a layer's pixel buffer to disk as BMP, PNG, JPEG or WebP. Each saver checks the buffer
 * with has_pixels, opens the path through the platform file layer and reports failure with an
 * error box or error code and a negative return. PNG and JPEG encoding run inside write_png_rows
 * and write_jpeg_rows, which set a setjmp recovery point so that a library error unwinds to a
 * cleanup that destroys the encoder, after which the caller closes the file. Pixels are read as
 * 32-bit words whose bytes in memory run blue, green, red, alpha, and each writer reorders them
 * for its format.
 */
#include "engine/image/image_writers.h"

#include <png.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/frame/engine_state.h"
#include "engine/frame/errors.h"
#include "engine/frame/messages.h"
#include "engine/image/layer_image.h"
#include "engine/image/webp_plugin.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

// A null image, a null buffer or a side of zero or less fails, and only the width is capped at
// kMaxImageSide.
bool has_pixels(const LayerImage* image) {
  // Any height a buffer can have: a tall layer is written as it is.
  return image && image->pixels && image->width > 0 && image->height > 0 && image->width <= kMaxImageSide;
}

// A null or empty path gives null without touching the file layer, so each caller's open-failure
// branch also covers a missing path.
std::FILE* create_file(const char* path) { return path && path[0] ? g_platform.files->open(path, "wb") : nullptr; }

// Closes the file; false when the close or an earlier write failed.
bool close_file(std::FILE* f) {
  // The error flag is read before fclose because a closed stream can no longer be queried; a short
  // fwrite earlier in the save has set this flag.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

// Little-endian: 0x1234 is stored as the bytes 34 12.
void put_u16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
// The low half goes first, so 0x12345678 becomes 78 56 34 12, the byte order the BMP header fields
// use.
void put_u32(u8* p, u32 v) {
  put_u16(p, v & 0xFFFFu);
  put_u16(p + 2, v >> 16);
}

// libpng requires its error handler not to return, so this one jumps back to the setjmp in
// write_png_rows; warnings are dropped.
[[noreturn]] void png_error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_quiet(png_structp, png_const_charp) {}

// pub must stay the first member: libjpeg hands back a pointer to it as cinfo->err, and
// jpeg_write_error_exit casts that pointer to the whole struct to reach the jump buffer.
struct JpegWriteError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
[[noreturn]] void jpeg_write_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegWriteError*>(cinfo->err)->jump, 1);
}
void jpeg_write_message_quiet(j_common_ptr) {}

// The parts of save_png and save_jpeg that run under a recovery point hold
// no object with a destructor and change no local that is read after the
// jump.
int write_png_rows(std::FILE* f, LayerImage* image, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_quiet);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return -1;
  }
  // Any libpng error after this point lands here; both structs are destroyed and -1 returned, and
  // the file is left open for the caller to close.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return -1;
  }
  png_init_io(png, f);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  // Set after png_write_info: libpng swaps each pixel's first and third bytes while writing, which
  // turns the buffer's blue-green-red-alpha order into the RGBA that the header declares.
  png_set_bgr(png);
  // Without an alpha channel the top byte may hold anything, so it is forced to 0xFF in the
  // layer's own buffer, and that change stays after the save.
  if (!image->has_alpha) {
    const std::size_t count = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    for (std::size_t i = 0; i < count; ++i) image->pixels[i] |= 0xFF000000u;
  }
  for (i32 y = 0; y < image->height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(image->pixels + static_cast<std::size_t>(y) * image->width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 0;
}

int write_jpeg_rows(std::FILE* f, const LayerImage* image, int quality, u8* row) {
  jpeg_compress_struct cinfo;
  JpegWriteError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_write_error_exit;
  err.pub.output_message = jpeg_write_message_quiet;
  // An error exit from any libjpeg call below returns here; the compressor is destroyed and -2 is
  // returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return -2;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(image->width);
  cinfo.image_height = static_cast<JDIMENSION>(image->height);
  // Three 8-bit channels, so the alpha byte is dropped.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // The row buffer is bytes, which may alias anything: with the image's
  // fields read once into locals the conversion loop needs no reload per
  // byte written and can be vectorised.
  const i32 width = image->width, height = image->height;
  const u32* pixels = image->pixels;
  for (i32 y = 0; y < height; ++y) {
    const u8* __restrict src = reinterpret_cast<const u8*>(pixels + static_cast<std::size_t>(y) * width);
    u8* __restrict out = row;
    for (i32 x = 0; x < width; ++x) {
      // Each output pixel takes byte 2 (red) first, then byte 1 (green), then byte 0 (blue).
      out[x * 3] = src[x * 4 + 2];
      out[x * 3 + 1] = src[x * 4 + 1];
      out[x * 3 + 2] = src[x * 4];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

int save_bmp(const LayerImage* image, const char* path) {
  if (!has_pixels(image)) {
    show_error_box("", "File Create Error.");
    return -1;
  }
  const i32 w = image->width, h = image->height;
  // Each BMP row is padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to
  // 16.
  const u32 stride = static_cast<u32>((w * 3 + 3) & ~3);
  const u32 pixel_bytes = stride * static_cast<u32>(h);
  // calloc zeroes the padding bytes at the end of each row.
  u8* rows = static_cast<u8*>(std::calloc(pixel_bytes, 1));
  if (!rows) {
    report_error_code_at(100010, 1);
    return -1;
  }
  for (i32 y = 0; y < h; ++y) {
    // With a positive height, BMP rows run bottom-up, so output row 0 takes the last source row.
    const u8* src = reinterpret_cast<const u8*>(image->pixels + static_cast<std::size_t>(h - 1 - y) * w);
    u8* dst = rows + static_cast<std::size_t>(y) * stride;
    for (i32 x = 0; x < w; ++x) {
      // Bytes are copied in memory order because the buffer's blue, green and red already match
      // BMP's 24-bit order; alpha is dropped.
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  // A 14-byte file header and a 40-byte info header: 'BM', the total size, the pixel offset 54,
  // then the header size, width, height, one plane and 24 bits per pixel.
  u8 header[54] = {'B', 'M'};
  put_u32(header + 2, pixel_bytes + 54);
  put_u32(header + 6, 0);
  put_u32(header + 10, 54);
  put_u32(header + 14, 40);
  put_u32(header + 18, static_cast<u32>(w));
  put_u32(header + 22, static_cast<u32>(h));
  put_u16(header + 26, 1);
  put_u16(header + 28, 24);
  // Compression, image size, resolutions and colour counts stay 0.
  std::FILE* f = create_file(path);
  if (!f) {
    std::free(rows);
    show_error_box("", "File Create Error.");
    return -1;
  }
  std::fwrite(header, 1, sizeof header, f);
  std::fwrite(rows, 1, pixel_bytes, f);
  std::free(rows);
  if (!close_file(f)) {
    show_error_box("", "File Create Error.");
    return -1;
  }
  return 0;
}

int save_png(LayerImage* image, const char* path, int level) {
  // Out-of-range levels are clamped, not rejected: -3 becomes 0.
  level = level < 0 ? 0 : (level > kPngLevelMax ? kPngLevelMax : level);
  std::FILE* f = has_pixels(image) ? create_file(path) : nullptr;
  if (!f) {
    show_error_box("", "[SavePNG] File Create Error.\r\n\r\n%s", path ? path : "");
    return -1;
  }
  // A library error (a failed write included) is a failure without a box.
  const int written = write_png_rows(f, image, level);
  // The file is closed either way; a failed close or encode returns -1 without an error box.
  if (!close_file(f) || written != 0) return -1;
  // 1 tells the caller that a quit was requested while saving, even though the file was written.
  return g_quit_requested.load() ? 1 : 0;
}

int save_jpeg(const LayerImage* image, const char* path, int quality) {
  quality = quality < kJpegQualityMin ? kJpegQualityMin : (quality > kJpegQualityMax ? kJpegQualityMax : quality);
  std::FILE* f = has_pixels(image) ? create_file(path) : nullptr;
  if (!f) {
    show_error_box("", "File Create Error.");
    return -1;
  }
  // One packed RGB row of width * 3 bytes is reused for every scanline.
  u8* row = static_cast<u8*>(std::malloc(static_cast<std::size_t>(image->width) * 3));
  if (!row) {
    std::fclose(f);
    report_error_code_at(100010, 1);
    return -2;
  }
  const int written = write_jpeg_rows(f, image, quality, row);
  std::free(row);
  // -2 marks every failure after the file was opened.
  if (!close_file(f) || written != 0) return -2;
  return 0;
}

int save_webp(const LayerImage* image, const char* path, int quality) {
  quality = quality < 0 ? 0 : (quality > kWebpQualityMax ? kWebpQualityMax : quality);
  if (!g_webp.loaded || !g_webp.encode || !has_pixels(image)) {
    show_error_box("", sjis_message("エンコードエラー."));
    return -1;
  }
  // The output buffer is 1.2 times the raw 4-byte-per-pixel size and never below
  // kWebpMinOutputBytes: 100 x 100 pixels gives 48000 bytes.
  const double wanted = std::round(static_cast<double>(image->width) * image->height * 4 * 1.2);
  const u32 capacity = wanted < kWebpMinOutputBytes ? kWebpMinOutputBytes : static_cast<u32>(wanted);
  u8* out = static_cast<u8*>(std::malloc(capacity));
  if (!out) {
    show_error_box("", sjis_message("エンコードエラー."));
    return -1;
  }
  // The top quality is passed as -1 instead of its own value.
  const int produced = g_webp.encode(reinterpret_cast<const u8*>(image->pixels), out, image->width, image->height, 6,
                                     quality == kWebpQualityMax ? -1 : quality, capacity);
  // A reported size beyond the buffer is treated like an encode failure.
  if (produced <= 0 || static_cast<u32>(produced) > capacity) {
    std::free(out);
    show_error_box("", sjis_message("エンコードエラー."));
    return -1;
  }
  // The file is created only after a successful encode, so an encode error creates no file.
  std::FILE* f = create_file(path);
  if (!f) {
    std::free(out);
    show_error_box("", "[SaveWEBP] File Create Error.\r\n\r\n%s", path ? path : "");
    return -1;
  }
  std::fwrite(out, 1, static_cast<std::size_t>(produced), f);
  std::free(out);
  if (!close_file(f)) {
    show_error_box("", "[SaveWEBP] File Create Error.\r\n\r\n%s", path);
    return -1;
  }
  return 0;
}
