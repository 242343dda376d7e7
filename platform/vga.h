// The VGA: ports 3C4h/3C5h (sequencer) and 3CEh/3CFh (graphics controller), four planes.
#pragma once
#include <cstdint>

void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);

// Byte reads and writes of video memory at A000h:offset, as the card would do them.
uint8_t vga_read(uint16_t offset);
void vga_write(uint16_t offset, uint8_t value);
