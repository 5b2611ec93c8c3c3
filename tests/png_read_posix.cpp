// readPNG with Cairo's PNG reader: it gives premultiplied ARGB32, taken back to plain colours the
// way the canvas's at() does.
#include "png_read.h"

#include <cairo.h>

#include <memory>

std::optional<pngImage> readPNG(const std::string& path) {
    // Cairo never returns null here: a failed read gives a surface in an error state, which the
    // status check catches and the deleter may still destroy.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(s.get());
    pngImage img;
    img.w = cairo_image_surface_get_width(s.get());
    img.h = cairo_image_surface_get_height(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    cairo_format_t f = cairo_image_surface_get_format(s.get());
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            // Rows are stride bytes apart, which may exceed w * 4.
            std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x];
            // RGB24 leaves the top byte undefined, so its pixels count as opaque.
            std::uint8_t a = f == CAIRO_FORMAT_RGB24 ? 255 : v >> 24;
            // Rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. Zero alpha
            // gives 0 instead of a division by zero.
            auto un = [a](std::uint32_t c) { return std::uint8_t(a ? (c * 255 + a / 2) / a : 0); };
            img.px.push_back({un(v >> 16 & 0xff), un(v >> 8 & 0xff), un(v & 0xff), a});
        }
    return img;
}
