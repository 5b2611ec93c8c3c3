// The drawing surface and the font sources: the only door to Cairo, FreeType and HarfBuzz.
// A canvas is an ARGB32 image in device pixels that the window layer uploads after each draw pass.
#pragma once
#include <memory>
#include <string_view>

#include "colour.h"
#include "error.h"

namespace ostrin {

// A TrueType face loaded from memory that stays alive for the program's life.
class fontSource;
Result<std::shared_ptr<fontSource>> newFontSource(std::string_view data);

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

    // Fills a rectangle given in device pixels.
    void fill(double x, double y, double width, double height, colour c);

private:
    int w, h;
    struct impl;
    std::unique_ptr<impl> p;
};

} // namespace ostrin
