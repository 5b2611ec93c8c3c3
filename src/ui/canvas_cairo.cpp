// Cairo, FreeType and HarfBuzz behind the canvas, the font sources and the text faces.
// A text face pairs a HarfBuzz font scaled to its device size with a Cairo scaled font of the same
// size; HarfBuzz places the glyphs (unhinted advances) and Cairo only rasterises them there, so
// measuring and drawing always agree and letter spacing does not drift between the two. Shaped
// strings are kept for a while, since every frame draws and measures the same ones again.
#include "ui/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ui/shaped.h"

namespace ostrin {

namespace {

// ---- owners -------------------------------------------------------------------------------------

template <class T, void (*Free)(T*)> struct freeWith {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
template <class T, void (*Free)(T*)> using owner = std::unique_ptr<T, freeWith<T, Free>>;

using surfacePtr = owner<cairo_surface_t, cairo_surface_destroy>;
using cairoPtr = owner<cairo_t, cairo_destroy>;
using fontFacePtr = owner<cairo_font_face_t, cairo_font_face_destroy>;
using scaledFontPtr = owner<cairo_scaled_font_t, cairo_scaled_font_destroy>;
using fontOptionsPtr = owner<cairo_font_options_t, cairo_font_options_destroy>;
using hbBlobPtr = owner<hb_blob_t, hb_blob_destroy>;
using hbFacePtr = owner<hb_face_t, hb_face_destroy>;
using hbFontPtr = owner<hb_font_t, hb_font_destroy>;
using hbBufferPtr = owner<hb_buffer_t, hb_buffer_destroy>;

// One FreeType library for the program. Faces are made on the user-interface thread, but Cairo may
// drop its last reference to a face (and so free it) from wherever it releases a font; the lock
// keeps those from racing a face being made.
std::mutex ftMu;
FT_Library ftLibrary() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

void doneFace(void* f) {
    std::lock_guard lock(ftMu);
    FT_Done_Face(static_cast<FT_Face>(f));
}
const cairo_user_data_key_t ftFaceKey{};

void source(cairo_t* cr, colour c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

} // namespace

// ---- font sources and text faces ----------------------------------------------------------------

class fontSource {
public:
    fontFacePtr cairoFace; // owns the FreeType face through its user data
    hbFacePtr hbFace;
};

Result<std::shared_ptr<fontSource>> newFontSource(std::string_view data) {
    FT_Face face = nullptr;
    {
        std::lock_guard lock(ftMu);
        FT_Library lib = ftLibrary();
        if (!lib) return fail("cannot start the font engine");
        // the data is compiled in and outlives the face
        FT_Error e =
            FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face);
        if (e) return fail("cannot load a font: FreeType error " + std::to_string(e));
    }
    auto src = std::make_shared<fontSource>();
    src->cairoFace.reset(cairo_ft_font_face_create_for_ft_face(face, 0));
    // Hand-off: from here Cairo frees the FreeType face once its last font using it is gone, which
    // can be later than this source (Cairo caches fonts).
    if (cairo_font_face_set_user_data(src->cairoFace.get(), &ftFaceKey, face, doneFace) != CAIRO_STATUS_SUCCESS) {
        doneFace(face);
        return fail("cannot load a font: out of memory");
    }
    hbBlobPtr blob(hb_blob_create(data.data(), unsigned(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    src->hbFace.reset(hb_face_create(blob.get(), 0));
    return src;
}

namespace {

// A shaped string: glyph ids with their offsets from the pen's start, device pixels.
struct shaped {
    struct glyph {
        unsigned long id;
        double x, y;
    };
    std::vector<glyph> glyphs;
    double width = 0;
};

} // namespace

class textFace {
public:
    hbFontPtr hb;
    scaledFontPtr cairo;
    double px = 0, ascent = 0;

    mutable shapedCache<shaped> shapes;
    const shaped& shape(std::string_view s) const {
        return shapes.get(s, [this](std::string_view t) { return shapeNow(t); });
    }
    shaped shapeNow(std::string_view s) const;
};

std::shared_ptr<textFace> newTextFace(const fontSource& src, double px) {
    auto f = std::make_shared<textFace>();
    f->px = px;
    // HarfBuzz's own OpenType functions, in 1/64 device pixels: advances are the font's design
    // advances scaled exactly, with nothing hinted that Cairo's rendering could disagree with.
    f->hb.reset(hb_font_create(src.hbFace.get()));
    int scale = int(std::lround(px * 64));
    hb_font_set_scale(f->hb.get(), scale, scale);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(f->hb.get(), &ext);
    f->ascent = ext.ascender / 64.0;

    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, px, px);
    cairo_matrix_init_identity(&ctm);
    fontOptionsPtr opts(cairo_font_options_create());
    cairo_font_options_set_antialias(opts.get(), CAIRO_ANTIALIAS_GRAY);
    // vertical-only hinting keeps stems and baselines crisp without moving glyphs sideways
    cairo_font_options_set_hint_style(opts.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(opts.get(), CAIRO_HINT_METRICS_OFF);
    f->cairo.reset(cairo_scaled_font_create(src.cairoFace.get(), &size, &ctm, opts.get()));
    return f;
}

double ascent(const textFace& f) { return f.ascent; }

shaped textFace::shapeNow(std::string_view s) const {
    // the shaping buffer is reused: shaping runs on one thread, many times a frame
    static thread_local hbBufferPtr buf(hb_buffer_create());
    hb_buffer_clear_contents(buf.get());
    hb_buffer_add_utf8(buf.get(), s.data(), int(s.size()), 0, int(s.size()));
    hb_buffer_set_direction(buf.get(), HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf.get());
    hb_shape(hb.get(), buf.get(), nullptr, 0);

    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &n);
    shaped out;
    out.glyphs.reserve(n);
    hb_position_t pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        out.glyphs.push_back({info[i].codepoint, (pen + pos[i].x_offset) / 64.0, -pos[i].y_offset / 64.0});
        pen += pos[i].x_advance;
    }
    out.width = pen / 64.0;
    return out;
}

double measure(const textFace& f, std::string_view s) { return s.empty() ? 0 : f.shape(s).width; }

// ---- canvas -------------------------------------------------------------------------------------

struct canvas::impl {
    surfacePtr surface;
    cairoPtr cr;
    std::vector<cairo_glyph_t> glyphs; // reused by text()
};

canvas::canvas(int width, int height) : w(width), h(height), p(new impl) {
    p->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    p->cr.reset(cairo_create(p->surface.get()));
}

canvas::~canvas() = default;

void canvas::clip(double x, double y, double width, double height) {
    cairo_save(p->cr.get());
    cairo_rectangle(p->cr.get(), x, y, width, height);
    cairo_clip(p->cr.get());
}

void canvas::unclip() { cairo_restore(p->cr.get()); }

const unsigned char* canvas::pixels() {
    cairo_surface_flush(p->surface.get());
    return cairo_image_surface_get_data(p->surface.get());
}

int canvas::stride() const { return cairo_image_surface_get_stride(p->surface.get()); }

colour canvas::at(int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    std::uint32_t v = reinterpret_cast<const std::uint32_t*>(pixels() + std::size_t(y) * stride())[x];
    std::uint8_t a = v >> 24;
    auto un = [a](std::uint32_t c) { return std::uint8_t(a ? (c * 255 + a / 2) / a : 0); };
    return {un(v >> 16 & 0xff), un(v >> 8 & 0xff), un(v & 0xff), a};
}

bool canvas::writePNG(const std::string& path) {
    return cairo_surface_write_to_png(p->surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void canvas::fill(double x, double y, double width, double height, colour c) {
    cairo_t* cr = p->cr.get();
    source(cr, c);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

void canvas::roundRect(double x, double y, double width, double height, double r, colour c) {
    if (width <= 0 || height <= 0) return;
    cairo_t* cr = p->cr.get();
    source(cr, c);
    // one path around the outline: the same shape as the middle rectangles with a circle in each
    // corner, filled once, so no seam shows where the pieces would overlap
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void canvas::circle(double cx, double cy, double r, colour c) {
    if (r <= 0) return;
    cairo_t* cr = p->cr.get();
    source(cr, c);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
}

void canvas::stroke(const std::vector<std::pair<double, double>>& points, double width, colour c) {
    if (points.size() < 2) return;
    cairo_t* cr = p->cr.get();
    source(cr, c);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, points[0].first, points[0].second);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].first, points[i].second);
    cairo_stroke(cr);
}

void canvas::text(const textFace& f, std::string_view s, double x, double y, colour c) {
    if (traced) traced->push_back({std::string(s), x, y, f.px, c});
    if (s.empty()) return;
    const shaped& run = f.shape(s);
    auto& gs = p->glyphs;
    gs.clear();
    double base = y + f.ascent;
    for (const auto& g : run.glyphs) gs.push_back({g.id, x + g.x, base + g.y});
    cairo_t* cr = p->cr.get();
    cairo_set_scaled_font(cr, f.cairo.get());
    source(cr, c);
    cairo_show_glyphs(cr, gs.data(), int(gs.size()));
}

} // namespace ostrin
