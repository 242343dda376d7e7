// Console (placeholder): every read is Esc.
#include "console.h"

int16_t kbhit() { return 1; }
int16_t getch() { return 27; }
