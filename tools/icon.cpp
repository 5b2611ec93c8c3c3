// Writes the program's icon as a Windows icon file, `icon <file.ico>`, or as a PNG file of one
// size, `icon <file.png> <size>`. Run at build time on the build machine, so the icon compiled
// into the Windows program and the ones the Linux packages carry are made from the drawing in
// src/icon.cpp and no picture is kept in the tree.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void putBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift & 0xff);
}

// A PNG file: 8-bit RGBA rows without filters, deflated in one IDAT chunk, and nothing that
// changes from one run to the next (no time, no text).
std::string png(int size) {
    std::vector<std::uint32_t> px = ostrin::iconPixels(size);
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < size; ++x) {
            std::uint32_t c = px[std::size_t(y) * size + x];
            raw += char(c >> 16 & 0xff), raw += char(c >> 8 & 0xff), raw += char(c & 0xff), raw += char(c >> 24);
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::string out = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        putBE32(out, std::uint32_t(data.size()));
        std::string body = type + data;
        out += body;
        putBE32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string header;
    putBE32(header, std::uint32_t(size)), putBE32(header, std::uint32_t(size));
    header += "\x08\x06";           // 8 bits a channel, RGBA
    header += std::string(3, '\0'); // deflate, adaptive filters, no interlace
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return out;
}

// The Windows icon file: every size Explorer and the taskbar ask for.
std::string ico() {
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
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int size = argc == 3 ? std::atoi(argv[2]) : 0;
    if (argc < 2 || argc > 3 || (argc == 3 && (size < 1 || size > 1024))) {
        std::fputs("usage: icon <file.ico> | icon <file.png> <size>\n", stderr);
        return 2;
    }
    std::string out = argc == 3 ? png(size) : ico();
    std::FILE* f = out.empty() ? nullptr : std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
