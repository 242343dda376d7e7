// VGA model (placeholder).
#include "vga.h"

void outportb(uint16_t, uint8_t) {}
uint8_t inportb(uint16_t) { return 0; }
uint8_t vga_read(uint16_t) { return 0; }
void vga_write(uint16_t, uint8_t) {}
