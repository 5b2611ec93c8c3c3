// Cairo, FreeType and HarfBuzz behind the canvas, the font sources and the text faces; fontconfig,
// FriBidi and libunibreak for text in any script.
// A text face pairs a HarfBuzz font scaled to its device size with a Cairo scaled font of the same
// size; HarfBuzz places the glyphs (unhinted advances) and Cairo only rasterises them there, so
// measuring and drawing always agree and letter spacing does not drift between the two. Shaped
// strings are kept for a while, since every frame draws and measures the same ones again.
// Characters the compiled-in fonts lack come from the system font fontconfig matches for them,
// found once per character and kept with the source, and shaped in runs of one font, script and
// direction; a string the compiled-in font covers, with nothing right to left, takes the plain
// path of one run and asks none of that.
#include "ui/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <linebreak.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ui/shaped.h"
#include "utf8.h"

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

namespace {

// A system font that has characters the compiled-in ones lack.
struct fallbackFont {
    std::string family, file;
    unsigned index = 0;
    bool colour = false; // draws its own colours: an emoji font
    hbFacePtr hbFace;
    hbFontPtr cmap; // unscaled: only asked which characters it has
    fontFacePtr cairoFace;
};

// Whether a font has a glyph of its own for c.
bool has(hb_font_t* f, char32_t c) {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(f, c, &g) && g != 0;
}

} // namespace

class fontSource {
public:
    fontFacePtr cairoFace; // owns the FreeType face through its user data
    hbFacePtr hbFace;
    hbFontPtr cmap; // unscaled: only asked which characters the face has
    std::string family;
    bool bold = false, mono = false;

    // The fallback font for c (an index into fallbacks), or -1 when no installed font has it; an
    // emoji from a colour font where one has it. Sources are shared between threads that draw; the
    // choices are made under a lock and never change.
    int fallbackFor(char32_t c, bool emoji) const;
    // The fallback at i; it stays where it is while the source lives.
    const fallbackFont& fallback(int i) const {
        std::lock_guard lock(mu);
        return *fallbacks[std::size_t(i)];
    }

private:
    mutable std::mutex mu;
    mutable std::vector<std::unique_ptr<fallbackFont>> fallbacks;
    mutable std::unordered_map<char32_t, int> chosen; // by character, the top bit set for an emoji
    int match(char32_t c, bool emoji) const;
};

int fontSource::fallbackFor(char32_t c, bool emoji) const {
    std::lock_guard lock(mu);
    char32_t key = emoji ? c | 0x80000000u : c;
    if (auto it = chosen.find(key); it != chosen.end()) return it->second;
    // a font already chosen for this script usually has the next character too
    int pick = -1;
    for (std::size_t i = 0; i < fallbacks.size() && pick < 0; ++i)
        if (fallbacks[i]->colour == emoji && has(fallbacks[i]->cmap.get(), c)) pick = int(i);
    if (pick < 0) pick = match(c, emoji);
    chosen.emplace(key, pick);
    return pick;
}

int fontSource::match(char32_t c, bool emoji) const {
    static const bool ready = FcInit();
    if (!ready) return -1;
    using patternPtr = owner<FcPattern, FcPatternDestroy>;
    using charsetPtr = owner<FcCharSet, FcCharSetDestroy>;
    using fontSetPtr = owner<FcFontSet, FcFontSetDestroy>;
    // fonts of our kind and weight, best first by fontconfig's own order
    patternPtr want(FcPatternCreate());
    charsetPtr cs(FcCharSetCreate());
    if (!want || !cs || !FcCharSetAddChar(cs.get(), c)) return -1;
    FcPatternAddString(want.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(mono ? "monospace" : "sans-serif"));
    FcPatternAddInteger(want.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddCharSet(want.get(), FC_CHARSET, cs.get());
    if (emoji) FcPatternAddBool(want.get(), FC_COLOR, FcTrue); // colour fonts first
    FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
    FcDefaultSubstitute(want.get());
    FcResult r = FcResultNoMatch;
    fontSetPtr sorted(FcFontSort(nullptr, want.get(), FcFalse, nullptr, &r));
    if (!sorted) return -1;
    // the first that has c, unless one of our own family's line has it too ("Noto Sans Hebrew" for
    // "Noto Sans"): that one matches the compiled-in letters best
    FcPattern* pick = nullptr;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* p = sorted->fonts[i];
        FcCharSet* chars = nullptr;
        FcChar8* name = nullptr;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, c)) continue;
        if (!pick) pick = p;
        if (FcPatternGetString(p, FC_FAMILY, 0, &name) == FcResultMatch &&
            std::string_view(reinterpret_cast<const char*>(name)).starts_with(family + ' ')) {
            pick = p;
            break;
        }
    }
    if (!pick) return -1;
    // the font as it is to be drawn: with what the request adds (synthetic bold, hinting, colour)
    patternPtr got(FcFontRenderPrepare(nullptr, want.get(), pick));
    FcChar8 *file = nullptr, *name = nullptr;
    int index = 0;
    if (!got || FcPatternGetString(got.get(), FC_FILE, 0, &file) != FcResultMatch) return -1;
    FcPatternGetInteger(got.get(), FC_INDEX, 0, &index);
    FcPatternGetString(got.get(), FC_FAMILY, 0, &name);
    FcBool colour = FcFalse;
    FcPatternGetBool(got.get(), FC_COLOR, 0, &colour);
    for (std::size_t i = 0; i < fallbacks.size(); ++i)
        if (fallbacks[i]->file == reinterpret_cast<const char*>(file) && fallbacks[i]->index == unsigned(index))
            return has(fallbacks[i]->cmap.get(), c) ? int(i) : -1;

    auto f = std::make_unique<fallbackFont>();
    f->file = reinterpret_cast<const char*>(file);
    f->family = name ? reinterpret_cast<const char*>(name) : f->file;
    f->index = unsigned(index);
    f->colour = colour;
    hbBlobPtr blob(hb_blob_create_from_file(f->file.c_str()));
    f->hbFace.reset(hb_face_create(blob.get(), f->index & 0xffff)); // the high bits name an instance
    f->cmap.reset(hb_font_create(f->hbFace.get()));
    // Cairo opens the file itself, with the options fontconfig gives it (synthetic bold, colour)
    f->cairoFace.reset(cairo_ft_font_face_create_for_pattern(got.get()));
    if (!has(f->cmap.get(), c) || cairo_font_face_status(f->cairoFace.get()) != CAIRO_STATUS_SUCCESS) return -1;
    fallbacks.push_back(std::move(f));
    return int(fallbacks.size()) - 1;
}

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
    src->cmap.reset(hb_font_create(src->hbFace.get()));
    // what a fallback for this source should look like
    src->family = face->family_name ? face->family_name : "";
    src->bold = face->style_flags & FT_STYLE_FLAG_BOLD;
    src->mono = FT_IS_FIXED_WIDTH(face);
    return src;
}

namespace {

// A shaped string: glyph ids with their offsets from the pen's start, device pixels, and the font
// each is from (0 the face's own, n the source's fallback n - 1); and its runs as textRuns tells
// them, fonts numbered the same way.
struct shaped {
    struct glyph {
        unsigned long id;
        double x, y;
        int font;
    };
    struct run {
        std::size_t from, to;
        bool rtl;
        int font;
    };
    std::vector<glyph> glyphs;
    std::vector<run> runs;
    double width = 0;
};

// Characters that belong with the one before them, whatever font that is: combining marks, joiners,
// variation selectors, emoji modifiers and tags, and the invisible controls of direction.
bool joinsPrevious(char32_t c) {
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0000 && c <= 0xE01EF))
        return true;
    auto g = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
           g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK;
}

// Whether c may read right to left or change direction: everything from Hebrew on is asked.
bool mayTurn(char32_t c) { return c >= 0x0590; }

// s as characters and the byte each begins at (one more entry: s.size()); a byte that begins no
// valid character is U+FFFD, as HarfBuzz reads it.
void decode(std::string_view s, std::vector<char32_t>& cps, std::vector<std::size_t>& at) {
    cps.clear(), at.clear();
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        at.push_back(i);
        cps.push_back(r.len ? r.cp : U'\uFFFD');
        i += r.len ? r.len : 1;
    }
    at.push_back(s.size());
}

} // namespace

class textFace {
public:
    const fontSource* src; // the kit keeps its sources while it keeps faces
    hbFontPtr hb;
    scaledFontPtr cairo;
    double px = 0, ascent = 0;

    // a fallback font of the source at this face's size, made when first used
    struct sized {
        hbFontPtr hb;
        scaledFontPtr cairo;
    };
    mutable std::vector<sized> fallbacks;
    const sized& fallback(int i) const;

    mutable shapedCache<shaped> shapes;
    const shaped& shape(std::string_view s) const {
        return shapes.get(s, [this](std::string_view t) { return shapeNow(t); });
    }
    shaped shapeNow(std::string_view s) const;
    // Appends s[from, to) shaped with font (as in shaped::glyph) in one direction, the pen at out.width.
    void shapeRun(std::string_view s, std::size_t from, std::size_t to, int font, bool rtl, hb_script_t script,
                  shaped& out) const;
};

namespace {

scaledFontPtr scaledFont(cairo_font_face_t* face, double px) {
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, px, px);
    cairo_matrix_init_identity(&ctm);
    fontOptionsPtr opts(cairo_font_options_create());
    cairo_font_options_set_antialias(opts.get(), CAIRO_ANTIALIAS_GRAY);
    // vertical-only hinting keeps stems and baselines crisp without moving glyphs sideways
    cairo_font_options_set_hint_style(opts.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(opts.get(), CAIRO_HINT_METRICS_OFF);
    return scaledFontPtr(cairo_scaled_font_create(face, &size, &ctm, opts.get()));
}

// HarfBuzz's own OpenType functions, in 1/64 device pixels: advances are the font's design advances
// scaled exactly, with nothing hinted that Cairo's rendering could disagree with.
hbFontPtr hbFont(hb_face_t* face, double px) {
    hbFontPtr f(hb_font_create(face));
    int scale = int(std::lround(px * 64));
    hb_font_set_scale(f.get(), scale, scale);
    return f;
}

} // namespace

std::shared_ptr<textFace> newTextFace(const fontSource& src, double px) {
    auto f = std::make_shared<textFace>();
    f->src = &src;
    f->px = px;
    f->hb = hbFont(src.hbFace.get(), px);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(f->hb.get(), &ext);
    f->ascent = ext.ascender / 64.0;
    f->cairo = scaledFont(src.cairoFace.get(), px);
    return f;
}

const textFace::sized& textFace::fallback(int i) const {
    if (std::size_t(i) >= fallbacks.size()) fallbacks.resize(std::size_t(i) + 1);
    sized& z = fallbacks[std::size_t(i)];
    if (!z.hb) {
        const fallbackFont& ff = src->fallback(i);
        z.hb = hbFont(ff.hbFace.get(), px);
        z.cairo = scaledFont(ff.cairoFace.get(), px);
    }
    return z;
}

double ascent(const textFace& f) { return f.ascent; }

void textFace::shapeRun(std::string_view s, std::size_t from, std::size_t to, int font, bool rtl, hb_script_t script,
                        shaped& out) const {
    // the shaping buffer is reused: shaping runs on one thread, many times a frame
    static thread_local hbBufferPtr buf(hb_buffer_create());
    hb_buffer_clear_contents(buf.get());
    // the whole string goes in as context, so that letters join across the run's ends
    hb_buffer_add_utf8(buf.get(), s.data(), int(s.size()), unsigned(from), int(to - from));
    hb_buffer_set_direction(buf.get(), rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (script != HB_SCRIPT_INVALID) hb_buffer_set_script(buf.get(), script);
    hb_buffer_guess_segment_properties(buf.get());
    hb_font_t* hf = font ? fallback(font - 1).hb.get() : hb.get();
    hb_shape(hf, buf.get(), nullptr, 0);

    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &n);
    out.glyphs.reserve(out.glyphs.size() + n);
    // HarfBuzz gives a right-to-left run's glyphs already in the order they stand, left to right
    hb_position_t pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        out.glyphs.push_back(
            {info[i].codepoint, out.width + (pen + pos[i].x_offset) / 64.0, -pos[i].y_offset / 64.0, font});
        pen += pos[i].x_advance;
    }
    out.width += pen / 64.0;
}

shaped textFace::shapeNow(std::string_view s) const {
    shaped out;
    if (s.empty()) return out;
    static thread_local std::vector<char32_t> cps;
    static thread_local std::vector<std::size_t> at;
    decode(s, cps, at);
    std::size_t n = cps.size();

    // the font of each character: ours first, then the fallback chosen for it
    std::vector<int> font(n, 0);
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = cps[i];
        if (mayTurn(c)) plain = false;
        // a character asked for as an emoji (a heart, a keycap's digit) is one even where ours has it
        bool asEmoji = i + 1 < n && cps[i + 1] == 0xFE0F;
        if (c < 0x20 || (!asEmoji && has(src->cmap.get(), c))) continue;
        if (joinsPrevious(c)) {
            font[i] = i ? font[i - 1] : 0;
            continue;
        }
        int fb = src->fallbackFor(c, asEmoji || (c >= 0x1F000 && c <= 0x1FAFF)); // pictographs are emoji
        if (fb >= 0) font[i] = fb + 1, plain = false;
    }
    if (plain) {
        shapeRun(s, 0, s.size(), 0, false, HB_SCRIPT_INVALID, out);
        out.runs.push_back({0, s.size(), false, 0});
        return out;
    }

    // the bidirectional levels within a left-to-right paragraph
    std::vector<FriBidiLevel> level(n, 0);
    if (std::ranges::any_of(cps, mayTurn)) {
        std::vector<FriBidiCharType> types(n);
        std::vector<FriBidiBracketType> brackets(n);
        auto chars = reinterpret_cast<const FriBidiChar*>(cps.data());
        fribidi_get_bidi_types(chars, FriBidiStrIndex(n), types.data());
        fribidi_get_bracket_types(chars, FriBidiStrIndex(n), types.data(), brackets.data());
        FriBidiParType dir = FRIBIDI_PAR_LTR;
        if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &dir,
                                                 level.data()))
            std::ranges::fill(level, 0);
    }

    // runs of one font, level and script; a character common to scripts takes the script around it
    auto funcs = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> script(n);
    for (std::size_t i = 0; i < n; ++i) {
        hb_script_t sc = hb_unicode_script(funcs, cps[i]);
        bool common = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
        script[i] = common && i ? script[i - 1] : sc;
    }
    for (std::size_t i = n; i-- > 1;) // a string's leading common characters take the first script after
        if (script[i - 1] == HB_SCRIPT_COMMON || script[i - 1] == HB_SCRIPT_INHERITED ||
            script[i - 1] == HB_SCRIPT_UNKNOWN)
            script[i - 1] = script[i];
    struct item {
        std::size_t from, to; // characters
        FriBidiLevel level;
    };
    std::vector<item> items;
    for (std::size_t i = 0; i < n; ++i)
        if (i == 0 || font[i] != font[i - 1] || level[i] != level[i - 1] || script[i] != script[i - 1])
            items.push_back({i, i + 1, level[i]});
        else
            items.back().to = i + 1;

    // in the order they stand: from the highest level down to the lowest odd one, every stretch of
    // items at that level or above turns round
    int top = 0, lowestOdd = INT_MAX;
    for (const item& it : items) {
        top = std::max(top, int(it.level));
        if (it.level % 2) lowestOdd = std::min(lowestOdd, int(it.level));
    }
    for (int l = top; l >= lowestOdd && l > 0; --l)
        for (std::size_t i = 0; i < items.size();) {
            if (items[i].level < l) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < items.size() && items[j].level >= l) ++j;
            std::reverse(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(j));
            i = j;
        }

    for (const item& it : items) {
        bool rtl = it.level % 2;
        std::size_t from = at[it.from], to = at[it.to];
        shapeRun(s, from, to, font[it.from], rtl, script[it.from], out);
        if (!out.runs.empty() && out.runs.back().font == font[it.from] && out.runs.back().rtl == rtl &&
            (rtl ? out.runs.back().from == to : out.runs.back().to == from))
            (rtl ? out.runs.back().from : out.runs.back().to) = rtl ? from : to;
        else
            out.runs.push_back({from, to, rtl, font[it.from]});
    }
    return out;
}

std::vector<textRun> textRuns(const textFace& f, std::string_view s) {
    std::vector<textRun> out;
    if (s.empty()) return out;
    for (const auto& r : f.shape(s).runs)
        out.push_back({r.from, r.to, r.rtl, r.font ? f.src->fallback(r.font - 1).family : std::string()});
    return out;
}

std::vector<std::size_t> lineBreaks(std::string_view s) {
    static std::once_flag once;
    std::call_once(once, init_linebreak);
    std::vector<char32_t> cps;
    std::vector<std::size_t> at;
    decode(s, cps, at);
    // This libunibreak (Debian 12's 1.1) has no rule for regional indicators (the halves of a flag)
    // and stops the program on an assertion when one stands beside another character: they are
    // given as letters, which keeps a flag, and flags side by side, in one piece.
    for (char32_t& c : cps)
        if (c >= 0x1F1E6 && c <= 0x1F1FF) c = U'A';
    std::vector<char> brk(cps.size());
    set_linebreaks_utf32(reinterpret_cast<const utf32_t*>(cps.data()), cps.size(), nullptr, brk.data());
    std::vector<std::size_t> out;
    // brk[i] tells whether a line may end after character i; the last always may
    for (std::size_t i = 0; i + 1 < cps.size(); ++i)
        if (brk[i] == LINEBREAK_ALLOWBREAK || brk[i] == LINEBREAK_MUSTBREAK) out.push_back(at[i + 1]);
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
    double base = y + f.ascent;
    cairo_t* cr = p->cr.get();
    source(cr, c);
    // one call per stretch of glyphs from the same font
    for (std::size_t i = 0; i < run.glyphs.size();) {
        int font = run.glyphs[i].font;
        gs.clear();
        for (; i < run.glyphs.size() && run.glyphs[i].font == font; ++i)
            gs.push_back({run.glyphs[i].id, x + run.glyphs[i].x, base + run.glyphs[i].y});
        cairo_set_scaled_font(cr, font ? f.fallback(font - 1).cairo.get() : f.cairo.get());
        cairo_show_glyphs(cr, gs.data(), int(gs.size()));
    }
}

} // namespace ostrin
