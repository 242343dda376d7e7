// Snapshot: the screen as an indexed PNG, pixel = palette slot, entry k = what slot k shows.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/display.h"
#include "process/process.h"
#include "vga/vga.h"

namespace tolv::snapshot {
namespace {
// libpng's own handler would print a second, vaguer line; the caller says what failed.
void on_png_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}
} // namespace

bool write(const char *path) {
    std::string why;
    FILE *f = process::open_output(path, &why);
    if (!f) {
        process::write_failed("snapshot", path, why.c_str());
        return false;
    }
    static uint8_t pixels[vga::width * vga::height];
    vga::slots(pixels);
    uint8_t rgb[16][3];
    vga::palette(rgb);
    png_color palette[16];
    for (int k = 0; k < 16; k++)
        palette[k] = {rgb[k][0], rgb[k][1], rgb[k][2]};

    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = info != nullptr;
    volatile int error = ok ? 0 : ENOMEM;
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
        error = errno;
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
    if (ok && (std::fflush(f) != 0 || std::ferror(f))) {
        ok = false;
        error = errno;
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        process::write_failed("snapshot", path, error ? std::strerror(error) : "a write failed");
    return ok;
}

} // namespace tolv::snapshot
