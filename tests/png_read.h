// Reads a PNG file back for the canvas tests, with the system's own decoder (WIC on Windows, Cairo
// elsewhere), so a picture the canvas writes is checked by a reader that is not the writer.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "colour.h"

struct pngImage {
    int w = 0, h = 0;
    std::vector<ostrin::colour> px; // un-premultiplied, rows top down
    ostrin::colour at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

// The picture in the file; nullopt when it cannot be read as a PNG.
std::optional<pngImage> readPNG(const std::string& path);
