// The graphics library in the 640 x 480, 16-colour mode.
#pragma once
#include <cstdint>

void initgraph(int16_t *driver, int16_t *mode, const char *path);
void closegraph();
void setrgbpalette(int16_t colour, int16_t red, int16_t green, int16_t blue);
void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness);
void setcolor(int16_t colour);
void setfillstyle(int16_t pattern, int16_t colour);
void rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom);
void bar(int16_t left, int16_t top, int16_t right, int16_t bottom);
void moveto(int16_t x, int16_t y);
void lineto(int16_t x, int16_t y);
void moverel(int16_t dx, int16_t dy);
void linerel(int16_t dx, int16_t dy);
void settextstyle(int16_t font, int16_t direction, int16_t charsize);
void settextjustify(int16_t horiz, int16_t vert);
void outtext(const char *textstring);
void outtextxy(int16_t x, int16_t y, const char *textstring);
