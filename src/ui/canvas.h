// The drawing surface, font sources and sized text faces: the only door to the drawing libraries
// (Cairo, FreeType and HarfBuzz in platform/canvas_cairo.cpp; AGG, DirectWrite and WIC in
// platform/canvas_windows.cpp). Everything here is in device pixels; a text face shapes a string once, at
// exactly the size it draws it, so what is measured is what is drawn.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"
#include "error.h"

namespace ostrin {

// A TrueType face loaded from memory. The data must outlive it (the fonts are compiled in).
class fontSource;
Result<std::shared_ptr<fontSource>> newFontSource(std::string_view data);

// A font source at one size in device pixels, left to right, no features: what text is shaped,
// measured and drawn with. Made once per size and kept; cheap to use, not to make.
class textFace;
std::shared_ptr<textFace> newTextFace(const fontSource& src, double px);
// The advance width of s in device pixels; 0 for an empty string.
double measure(const textFace& f, std::string_view s);

// Text in any script: a character the face's own font lacks is drawn from a system font that has
// it (chosen once per font, script and size, and kept), right-to-left runs read right to left
// inside the left-to-right line, and measure(), text() and textRuns() see the same layout. A
// string the face's own font covers, with nothing right to left in it, asks the system nothing.
struct textRun {
    std::size_t from, to; // the bytes of s drawn by this run
    bool rtl;             // read right to left
    std::string font;     // "" for the face's own font, else the system font's family name
    bool operator==(const textRun&) const = default;
};
// s's runs in the order they stand on the line, left to right; a run is as long as its font and
// direction stay the same.
std::vector<textRun> textRuns(const textFace& f, std::string_view s);

// Where a line may break inside s by Unicode's line-breaking rules: the byte offsets, increasing,
// at which a new line may begin (never 0 nor s.size()). After a space, between two ideographs, after
// a hyphen; never inside a character.
std::vector<std::size_t> lineBreaks(std::string_view s);
// The distance from the top of a line box to the baseline, device pixels.
double ascent(const textFace& f);

// One string drawn on a canvas, as a trace records it (see canvas::trace).
struct drawnText {
    std::string s;
    double x, y; // top-left corner of the line box, device pixels
    double px;   // the face's size, device pixels
    colour c;
};

// An ARGB32 image in device pixels that the window layer uploads after each draw pass. Every fill
// is anti-aliased; colours are drawn over what is there.
class canvas {
public:
    canvas(int width, int height);
    ~canvas();
    canvas(const canvas&) = delete;
    canvas& operator=(const canvas&) = delete;

    int width() const { return w; }
    int height() const { return h; }
    // The pixels, premultiplied ARGB in native-endian 32-bit words, stride() bytes a row.
    const unsigned char* pixels();
    int stride() const;
    // The colour at a pixel, un-premultiplied; transparent black outside the image.
    colour at(int x, int y);
    // Writes the image as a PNG file; false when it cannot.
    bool writePNG(const std::string& path);

    void fill(double x, double y, double width, double height, colour c);
    // A rectangle with corners of radius r; the caller keeps r within half the width and height.
    void roundRect(double x, double y, double width, double height, double r, colour c);
    void circle(double cx, double cy, double r, colour c);
    // An open line through the points, width wide, mitred at the joints.
    void stroke(const std::vector<std::pair<double, double>>& points, double width, colour c);
    // s in one line, the top-left corner of its line box at (x, y): the baseline one ascent below y.
    void text(const textFace& f, std::string_view s, double x, double y, colour c);

    // Restricts drawing to a rectangle until unclip(); device pixels.
    void clip(double x, double y, double width, double height);
    void unclip();

    // From now on every text() call is also appended to into (nullptr: stop). For tests and tools.
    void trace(std::vector<drawnText>* into) { traced = into; }

private:
    int w, h;
    struct impl;
    std::unique_ptr<impl> p;
    std::vector<drawnText>* traced = nullptr;
};

} // namespace ostrin
