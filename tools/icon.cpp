// Writes the program's icon as a Windows icon file: `icon <file.ico>`. Run at build time on the
// build machine, so the icon compiled into the Windows program is made from the drawing in
// src/icon.cpp and no picture is kept in the tree.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "icon.h"

namespace {

void put16(std::string& out, unsigned v) { out += char(v & 0xff), out += char(v >> 8 & 0xff); }
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// One image of the file: a bottom-up 32-bit DIB with its alpha, then the (unused, all clear) mask.
std::string dib(int size) {
    std::string out;
    put32(out, 40);       // header size
    put32(out, size);     // width
    put32(out, size * 2); // height: the colours and the mask
    put16(out, 1);        // planes
    put16(out, 32);       // bits per pixel
    for (int i = 0; i < 6; ++i) put32(out, 0);
    std::vector<std::uint32_t> px = ostrin::iconPixels(size);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) put32(out, px[std::size_t(y) * size + x]);
    int maskRow = (size + 31) / 32 * 4;
    out.append(std::size_t(maskRow) * size, '\0');
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: icon <file.ico>\n", stderr);
        return 2;
    }
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    constexpr int count = sizeof sizes / sizeof *sizes;
    std::vector<std::string> images;
    for (int s : sizes) images.push_back(dib(s));

    std::string out;
    put16(out, 0), put16(out, 1), put16(out, count); // reserved, type icon, count
    std::uint32_t offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        out += char(sizes[i] & 0xff), out += char(sizes[i] & 0xff); // 256 is written as 0
        out += '\0', out += '\0';                                   // no palette, reserved
        put16(out, 1), put16(out, 32);                              // planes, bits per pixel
        put32(out, std::uint32_t(images[i].size()));
        put32(out, offset);
        offset += std::uint32_t(images[i].size());
    }
    for (const auto& img : images) out += img;

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
