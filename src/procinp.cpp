// Plane access, the cursor readout and the keyboard commands.
#include <cctype>

#include "console.h"
#include "graphics.h"
#include "tolv.h"

namespace tolv {
#include "vga.h"

void cleanup_vga() {}
void setup_vga() {}
void update_display(int16_t) {}
void highlight(int16_t) {}
void dehighlight(int16_t) {}

int16_t process_input() {
    cleanup_vga();
    int c = getch();
    if (c == 0) c = 256 + getch();
    else c = toupper(c);
    setup_vga();
    return !(c == 'Q' || c == 'E' || c == 27);
}

} // namespace tolv
