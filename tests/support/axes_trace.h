// Reads the drawing calls of a trace back into what they draw: texts with the state in force
// (colour, direction, justification, anchor after moveto/moverel), lines and solid bars.
#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace axestest {

struct Text {
    std::string s;
    int x, y, colour, direction, horiz, vert;
};

struct Line {
    int x1, y1, x2, y2, colour;
};

struct Fill {
    int left, top, right, bottom, pattern, colour;
};

struct Drawing {
    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<Fill> fills;
    size_t first_text_call = SIZE_MAX, first_fill_call = SIZE_MAX; // index into the calls
};

// The argument of a traced string: \" \\ and \xHH undone.
inline std::string unquote(const std::string &q) {
    std::string s;
    for (size_t i = 1; i + 1 < q.size(); i++) {
        if (q[i] != '\\') {
            s += q[i];
        } else if (q[i + 1] == 'x') {
            s += static_cast<char>(std::strtol(q.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            s += q[++i];
        }
    }
    return s;
}

inline Drawing interpret(const std::vector<std::string> &calls) {
    Drawing d;
    int colour = 15, fill_pattern = 1, fill_colour = 15, direction = 0, horiz = 0, vert = 2;
    int cx = 0, cy = 0;
    for (size_t n = 0; n < calls.size(); n++) {
        std::istringstream in(calls[n]);
        std::string name;
        in >> name;
        int a = 0, b = 0, c = 0, e = 0;
        if (name == "setcolor") {
            in >> colour;
        } else if (name == "setfillstyle") {
            in >> fill_pattern >> fill_colour;
        } else if (name == "settextstyle") {
            in >> a >> direction;
        } else if (name == "settextjustify") {
            in >> horiz >> vert;
        } else if (name == "moveto") {
            in >> cx >> cy;
        } else if (name == "moverel") {
            in >> a >> b;
            cx += a, cy += b;
        } else if (name == "linerel") {
            in >> a >> b;
            d.lines.push_back({cx, cy, cx + a, cy + b, colour});
            cx += a, cy += b;
        } else if (name == "line") {
            in >> a >> b >> c >> e;
            d.lines.push_back({a, b, c, e, colour});
        } else if (name == "bar") {
            in >> a >> b >> c >> e;
            d.fills.push_back({a, b, c, e, fill_pattern, fill_colour});
            if (d.first_fill_call == SIZE_MAX) d.first_fill_call = n;
        } else if (name == "outtext" || name == "outtextxy") {
            int x = cx, y = cy;
            if (name == "outtextxy") in >> x >> y;
            std::string rest;
            std::getline(in >> std::ws, rest);
            std::string s = unquote(rest);
            d.texts.push_back({s, x, y, colour, direction, horiz, vert});
            if (d.first_text_call == SIZE_MAX) d.first_text_call = n;
            if (name == "outtext" && direction == 0 && horiz == 0) cx += 8 * (int)s.size();
        }
    }
    return d;
}

} // namespace axestest
