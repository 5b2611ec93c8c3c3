// Cairo and FreeType behind the canvas and the font sources.
#include "ui/canvas.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace ostrin {

// ---- font sources -------------------------------------------------------------------------------

namespace {
// One FreeType library for the program; faces are created on the user-interface thread only, but
// the lock keeps a stray caller from racing it.
std::mutex ftMu;
FT_Library ftLibrary() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}
} // namespace

class fontSource {
public:
    explicit fontSource(FT_Face f) : face(f) {}
    ~fontSource() {
        std::lock_guard lock(ftMu);
        FT_Done_Face(face);
    }
    FT_Face face;
};

Result<std::shared_ptr<fontSource>> newFontSource(std::string_view data) {
    std::lock_guard lock(ftMu);
    FT_Library lib = ftLibrary();
    if (!lib) return fail("cannot start the font engine");
    FT_Face face = nullptr;
    // the data is compiled in and outlives the face
    FT_Error e = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face);
    if (e) return fail("cannot load a font: FreeType error " + std::to_string(e));
    return std::make_shared<fontSource>(face);
}

// ---- canvas -------------------------------------------------------------------------------------

struct canvas::impl {
    cairo_surface_t* surface;
    cairo_t* cr;
    ~impl() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

canvas::canvas(int width, int height)
    : w(width), h(height), p(new impl{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), nullptr}) {
    p->cr = cairo_create(p->surface);
}

canvas::~canvas() = default;

const unsigned char* canvas::pixels() {
    cairo_surface_flush(p->surface);
    return cairo_image_surface_get_data(p->surface);
}

int canvas::stride() const { return cairo_image_surface_get_stride(p->surface); }

void canvas::fill(double x, double y, double width, double height, colour c) {
    cairo_set_source_rgba(p->cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_rectangle(p->cr, x, y, width, height);
    cairo_fill(p->cr);
}

} // namespace ostrin
