// The platform as far as setupsub.cpp reaches it: the drawing procedures there are linked but
// never run here, and every key wait is answered at once with Esc.
#include "about/about.h"
#include "console/console.h"
#include <cstdlib>
#include "graphics/graphics.h"
#include "process/process.h"

int16_t getch() {
    return 27;
}
int16_t kbhit() {
    return 1;
}
namespace tolv::process {
FILE *open_output(const char *, std::string *why) {
    *why = "not written while fuzzing";
    return nullptr;
}
void write_failed(const char *, const char *, const char *) {}
} // namespace tolv::process

void initgraph(int16_t *, int16_t *, const char *) {}
void closegraph() {}
void setrgbpalette(int16_t, int16_t, int16_t, int16_t) {}
void setlinestyle(int16_t, uint16_t, int16_t) {}
void setcolor(int16_t) {}
void setfillstyle(int16_t, int16_t) {}
void rectangle(int16_t, int16_t, int16_t, int16_t) {}
void bar(int16_t, int16_t, int16_t, int16_t) {}
void moveto(int16_t, int16_t) {}
void lineto(int16_t, int16_t) {}
void moverel(int16_t, int16_t) {}
void linerel(int16_t, int16_t) {}
void settextstyle(int16_t, int16_t, int16_t) {}
void settextjustify(int16_t, int16_t) {}
void outtext(const char *) {}
void outtextxy(int16_t, int16_t, const char *) {}

namespace tolv::about {
const char *version() {
    return "0";
}
void print_help_tail() {}
void exit_after_output() {
    exit(0);
}
} // namespace tolv::about
