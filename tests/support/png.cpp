/*
 * Decodes PNG files through libpng by two routes. One walks the row-level interface and keeps
 * palette indexes as stored, so a test can tell two slots of the same colour apart; the other lets
 * the simplified interface convert to RGB. Both turn libpng's failures into exceptions after
 * freeing its state.
 */
#include "support/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tolvtest {

IndexedPng read_indexed_png(const std::string &path) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    IndexedPng out;
    // With no error handler installed, libpng reports a failure by jumping back here, so this must
    // stand before the first read call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("not a readable PNG: " + path);
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.bit_depth = png_get_bit_depth(png, info);
    out.palette_type = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    // Only width, height, depth and type are filled in here. A palette image of lower depth packs
    // several pixels in a byte, while at() expects one byte for each.
    if (!out.palette_type || out.bit_depth != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return out; // the caller checks the type; no pixels for another kind
    }
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &pal, &n);
    for (int i = 0; i < n; i++)
        out.palette.push_back({pal[i].red, pal[i].green, pal[i].blue});
    out.index.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; y++)
        png_read_row(png, out.index.data() + static_cast<size_t>(y) * out.width, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

RgbPng read_rgb_png(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("not a readable PNG: " + path);
    // Must precede PNG_IMAGE_SIZE, which works from the format: 640 x 480 gives 921600 bytes.
    image.format = PNG_FORMAT_RGB;
    RgbPng out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + path);
    }
    return out;
}

} // namespace tolvtest
