// Draws tolv's icon from a snapshot of its own screen: the graph's frame and bars, in the
// snapshot's own colours, as a scalable SVG and as a PNG of the same shapes.
//
//   tolv_icon SNAPSHOT.png ICON.svg ICON.png SIZE
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Where tolv draws its graph: bars in columns 64..575 stand on row 380, at most 280 rows tall.
constexpr int first_column = 64, columns = 512, base_row = 380, max_height = 280;
constexpr int background_slot = 0, bar_slot = 1, border_slot = 3;

struct Colour {
    double r, g, b; // 0..255
};

struct Snapshot {
    int width = 0, height = 0;
    std::vector<uint8_t> index;
    std::vector<Colour> palette;
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "tolv_icon: %s\n", what.c_str());
    std::exit(1);
}

Snapshot read_snapshot(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) fail(std::string(path) + ": cannot open");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) fail(std::string(path) + ": not a PNG libpng can read");
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    Snapshot s;
    s.width = (int)png_get_image_width(png, info);
    s.height = (int)png_get_image_height(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        !png_get_PLTE(png, info, &plte, &entries) || entries <= border_slot ||
        s.width < first_column + columns || s.height <= base_row)
        fail(std::string(path) + ": not a snapshot of tolv's screen (indexed, 640 x 480)");
    for (int k = 0; k < entries; k++)
        s.palette.push_back({(double)plte[k].red, (double)plte[k].green, (double)plte[k].blue});
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < s.height; y++)
        s.index.insert(s.index.end(), rows[y], rows[y] + s.width);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return s;
}

struct Rect {
    double x0, y0, x1, y1;
    Colour c;
};

// The icon on a 48-unit square: the frame, and the bars pooled into `bars` columns, each as
// tall as the tallest bar it covers, scaled so that the tallest reaches near the top.
std::vector<Rect> shapes(const Snapshot &s) {
    std::vector<int> height(columns);
    for (int i = 0; i < columns; i++)
        for (int y = base_row - 1; y >= base_row - max_height; y--) {
            if (s.index[(size_t)y * s.width + first_column + i] != bar_slot) break;
            height[i]++;
        }
    int tallest = *std::max_element(height.begin(), height.end());
    if (tallest == 0) fail("the snapshot shows no bars");

    const Colour bg = s.palette[background_slot], bar = s.palette[bar_slot],
                 frame = s.palette[border_slot];
    std::vector<Rect> r;
    r.push_back({0, 0, 48, 48, bg});
    r.push_back({4, 4, 44, 5, frame});
    r.push_back({4, 43, 44, 44, frame});
    r.push_back({4, 4, 5, 44, frame});
    r.push_back({43, 4, 44, 44, frame});
    constexpr int bars = 19; // two units each between the frame's inner edges
    for (int b = 0; b < bars; b++) {
        int h = 0;
        for (int i = b * columns / bars; i < (b + 1) * columns / bars; i++)
            h = std::max(h, height[i]);
        double top = 43.0 - 36.0 * h / tallest;
        if (h) r.push_back({5.0 + 2 * b, top, 7.0 + 2 * b, 43, bar});
    }
    return r;
}

std::string hex(const Colour &c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", (int)c.r, (int)c.g, (int)c.b);
    return s;
}

void write_svg(const char *path, const std::vector<Rect> &shapes) {
    FILE *f = std::fopen(path, "w");
    if (!f) fail(std::string(path) + ": cannot write");
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
                    "viewBox=\"0 0 48 48\">\n");
    for (const Rect &r : shapes)
        std::fprintf(f, "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"/>\n",
                     r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, hex(r.c).c_str());
    std::fprintf(f, "</svg>\n");
    if (std::fclose(f) != 0) fail(std::string(path) + ": cannot write");
}

// Each shape covers each pixel by the area they share, painted in order.
void write_png(const char *path, const std::vector<Rect> &shapes, int size) {
    std::vector<Colour> px((size_t)size * size, Colour{0, 0, 0});
    const double unit = size / 48.0;
    for (const Rect &r : shapes) {
        double x0 = r.x0 * unit, y0 = r.y0 * unit, x1 = r.x1 * unit, y1 = r.y1 * unit;
        for (int y = (int)std::floor(y0); y < (int)std::ceil(y1) && y < size; y++)
            for (int x = (int)std::floor(x0); x < (int)std::ceil(x1) && x < size; x++) {
                double a = (std::min(x1, x + 1.0) - std::max(x0, (double)x)) *
                           (std::min(y1, y + 1.0) - std::max(y0, (double)y));
                Colour &p = px[(size_t)y * size + x];
                p = {p.r + (r.c.r - p.r) * a, p.g + (r.c.g - p.g) * a, p.b + (r.c.b - p.b) * a};
            }
    }
    std::vector<uint8_t> rgb;
    for (const Colour &p : px)
        for (double v : {p.r, p.g, p.b})
            rgb.push_back((uint8_t)std::lround(std::clamp(v, 0.0, 255.0)));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr))
        fail(std::string(path) + ": cannot write: " + image.message);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5 || std::atoi(argv[4]) < 16) {
        std::fprintf(stderr, "usage: tolv_icon SNAPSHOT.png ICON.svg ICON.png SIZE\n");
        return 2;
    }
    std::vector<Rect> icon = shapes(read_snapshot(argv[1]));
    write_svg(argv[2], icon);
    write_png(argv[3], icon, std::atoi(argv[4]));
    return 0;
}
