// Snapshot: the screen as an indexed PNG, pixel = palette slot, entry k = what slot k shows.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "vga/vga.h"

namespace tolv::snapshot {

bool write(const char *path) {
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "tolv: cannot write snapshot '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    static uint8_t pixels[vga::width * vga::height];
    vga::slots(pixels);
    png_color palette[16];
    for (int k = 0; k < 16; k++) {
        uint8_t rgb[3];
        vga::slot_rgb(k, rgb);
        palette[k] = {rgb[0], rgb[1], rgb[2]};
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, vga::width, vga::height, 8, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, palette, 16);
        png_write_info(png, info);
        for (int y = 0; y < vga::height; y++)
            png_write_row(png, pixels + y * vga::width);
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "tolv: cannot write snapshot '%s'\n", path);
    return ok;
}

} // namespace tolv::snapshot
