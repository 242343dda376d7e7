// Graphics library (placeholder).
#include "graphics.h"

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
void line(int16_t, int16_t, int16_t, int16_t) {}
void settextstyle(int16_t, int16_t, int16_t) {}
void settextjustify(int16_t, int16_t) {}
void outtext(const char *) {}
void outtextxy(int16_t, int16_t, const char *) {}
