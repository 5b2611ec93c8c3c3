// The canvas, font sources and text faces on Windows: shapes in software, glyphs from DirectWrite,
// PNG files through WIC (the only file that includes AGG, DirectWrite and WIC). Direct2D and GDI+
// draw no anti-aliased shapes under Wine, so AGG's scanline rasteriser fills outlines of our own
// (rounded rectangles, circles, mitred strokes) into the premultiplied image, as Cairo does on
// Linux. DirectWrite shapes each string once (its advances are both what is measured and where the
// glyphs go) and renders each glyph once per face into a grey mask of quarter-pixel columns, from
// which the masks of its four quarter-pixel positions are made; after the first frame, drawing text
// is only blending cached masks.
#include "ui/canvas.h"

#include <windows.h>

#include <dwrite_3.h>
#include <wincodec.h>

#include <emmintrin.h>

#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "paths.h"
#include "ui/shaped.h"
#include "utf8.h"
#include "winsys.h"

namespace ostrin {

namespace {

// ---- COM owners and the DirectWrite factory -----------------------------------------------------

// Owns one reference to a COM object.
template <class T> class com {
public:
    com() = default;
    com(const com& o) : p(o.p) {
        if (p) p->AddRef();
    }
    com& operator=(com o) {
        std::swap(p, o.p);
        return *this;
    }
    ~com() {
        if (p) p->Release();
    }
    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // For a call that hands out a new reference: whatever was held is released first.
    T** put() {
        *this = com();
        return &p;
    }

private:
    T* p = nullptr;
};

std::string hresultText(HRESULT hr) { return win::errorText(static_cast<unsigned long>(hr)); }

// The factory and the in-memory font loader registered with it, made once for the process by the
// first thread that needs them (DirectWrite's factory is free-threaded and needs no COM set-up).
// They are never released: fonts and faces held by static objects may outlive any order of
// destruction at exit.
struct writer {
    IDWriteFactory5* factory = nullptr;
    IDWriteInMemoryFontFileLoader* loader = nullptr;
    std::string error; // why there is none
};

const writer& dwrite() {
    static const writer w = [] {
        writer w;
        HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory5),
                                         reinterpret_cast<IUnknown**>(&w.factory));
        if (FAILED(hr)) {
            w.factory = nullptr;
            w.error = "cannot start DirectWrite: " + hresultText(hr);
            return w;
        }
        if (FAILED(hr = w.factory->CreateInMemoryFontFileLoader(&w.loader)) ||
            FAILED(hr = w.factory->RegisterFontFileLoader(w.loader))) {
            w.error = "cannot start DirectWrite's font loader: " + hresultText(hr);
            w.factory = nullptr;
        }
        return w;
    }();
    return w;
}

// The owner handed to the in-memory loader: the fonts are compiled in and outlive everything, so
// it counts nothing, and DirectWrite reads the bytes where they are instead of copying them.
struct staticOwner final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id != __uuidof(IUnknown)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
} compiledIn;

} // namespace

// ---- font sources and text faces ----------------------------------------------------------------

class fontSource {
public:
    com<IDWriteFontFace> face;
    DWRITE_FONT_METRICS metrics{};
};

Result<std::shared_ptr<fontSource>> newFontSource(std::string_view data) {
    const writer& w = dwrite();
    if (!w.factory) return fail(w.error);
    if (data.size() > UINT32_MAX) return fail("cannot load a font: it is too large");
    com<IDWriteFontFile> file;
    HRESULT hr =
        w.loader->CreateInMemoryFontFileReference(w.factory, data.data(), UINT32(data.size()), &compiledIn, file.put());
    if (FAILED(hr)) return fail("cannot load a font: " + hresultText(hr));
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE fileType{};
    DWRITE_FONT_FACE_TYPE faceType{};
    UINT32 faces = 0;
    hr = file->Analyze(&supported, &fileType, &faceType, &faces);
    if (FAILED(hr)) return fail("cannot load a font: " + hresultText(hr));
    if (!supported || faces == 0) return fail("cannot load a font: DirectWrite does not read it as a font face");
    auto src = std::make_shared<fontSource>();
    IDWriteFontFile* files[] = {file.get()};
    hr = w.factory->CreateFontFace(faceType, 1, files, 0, DWRITE_FONT_SIMULATIONS_NONE, src->face.put());
    if (FAILED(hr)) return fail("cannot load a font: " + hresultText(hr));
    src->face->GetMetrics(&src->metrics);
    if (src->metrics.designUnitsPerEm == 0) return fail("cannot load a font: it has no units per em");
    return src;
}

namespace {

// A shaped string: glyph ids with their offsets from the pen's start, device pixels.
struct shaped {
    struct glyph {
        UINT16 id;
        double x, y;
    };
    std::vector<glyph> glyphs;
    double width = 0;
};

// A glyph's grey coverage, placed relative to the pen on the baseline.
struct glyphMask {
    bool rendered = false;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<std::uint8_t> cover; // w × h, rows top down
};

// The text and its script runs, as DirectWrite's analyser asks for and reports them. Both live on
// the stack of one shaping call, so they count no references.
class scriptRuns final : public IDWriteTextAnalysisSource, public IDWriteTextAnalysisSink {
public:
    struct run {
        UINT32 start, length;
        DWRITE_SCRIPT_ANALYSIS sa;
    };
    std::vector<run> runs;

    explicit scriptRuns(std::u16string_view text) : text(text) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteTextAnalysisSource))
            *out = static_cast<IDWriteTextAnalysisSource*>(this);
        else if (id == __uuidof(IDWriteTextAnalysisSink))
            *out = static_cast<IDWriteTextAnalysisSink*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 pos, const WCHAR** s, UINT32* n) override {
        *s = pos < text.size() ? chars() + pos : nullptr;
        *n = pos < text.size() ? UINT32(text.size() - pos) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 pos, const WCHAR** s, UINT32* n) override {
        *s = pos > 0 && pos <= text.size() ? chars() : nullptr;
        *n = pos > 0 && pos <= text.size() ? pos : 0;
        return S_OK;
    }
    DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
        return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32 pos, UINT32* n, const WCHAR** name) override {
        *n = UINT32(text.size() - std::min<std::size_t>(pos, text.size()));
        *name = locale;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32 pos, UINT32* n, IDWriteNumberSubstitution** ns) override {
        *n = UINT32(text.size() - std::min<std::size_t>(pos, text.size()));
        *ns = nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetScriptAnalysis(UINT32 pos, UINT32 n, const DWRITE_SCRIPT_ANALYSIS* sa) override {
        runs.push_back({pos, n, *sa});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLineBreakpoints(UINT32, UINT32, const DWRITE_LINE_BREAKPOINT*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBidiLevel(UINT32, UINT32, UINT8, UINT8) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetNumberSubstitution(UINT32, UINT32, IDWriteNumberSubstitution*) override {
        return S_OK;
    }

    // The locale the text is shaped for: no language of its own, like HarfBuzz's default on Linux.
    static constexpr const WCHAR* locale = L"en-us";

private:
    std::u16string_view text;
    const WCHAR* chars() const { return reinterpret_cast<const WCHAR*>(text.data()); }
};

} // namespace

class textFace {
public:
    com<IDWriteFontFace> face; // its own reference: the face outlives the source if need be
    com<IDWriteTextAnalyzer> analyzer;
    double px = 0, ascent = 0;

    mutable shapedCache<shaped> shapes;
    const shaped& shape(std::string_view s) const {
        return shapes.get(s, [this](std::string_view t) { return shapeNow(t); });
    }
    shaped shapeNow(std::string_view s) const;

    // Glyph masks by glyph id × 4 + quarter pixel, and the quarter-pixel-wide renderings they are
    // made from, by glyph id; kept as long as the face (the kit keeps its faces).
    mutable std::unordered_map<std::uint32_t, glyphMask> masks;
    mutable std::unordered_map<UINT16, glyphMask> fineMasks;
    const glyphMask& mask(UINT16 id, int quarter) const;
};

std::shared_ptr<textFace> newTextFace(const fontSource& src, double px) {
    auto f = std::make_shared<textFace>();
    f->face = src.face;
    f->px = px;
    f->ascent = px * src.metrics.ascent / src.metrics.designUnitsPerEm;
    // the factory exists: the source was made with it
    HRESULT hr = dwrite().factory->CreateTextAnalyzer(f->analyzer.put());
    if (FAILED(hr)) throw std::runtime_error("cannot make DirectWrite's text analyser: " + hresultText(hr));
    return f;
}

double ascent(const textFace& f) { return f.ascent; }

shaped textFace::shapeNow(std::string_view s) const {
    shaped out;
    if (!(px > 0)) return out; // no size, no ink

    // Invalid UTF-8 becomes U+FFFD, as HarfBuzz reads it. Left to right, the default features of
    // each script run, advances unhinted (natural, in device pixels).
    std::u16string text = utf16Of(s);
    auto wtext = reinterpret_cast<const WCHAR*>(text.data());
    scriptRuns sr(text);
    HRESULT hr = analyzer->AnalyzeScript(&sr, 0, UINT32(text.size()), &sr);
    if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot analyse a string: " + hresultText(hr));
    std::vector<UINT16> clusters, ids;
    std::vector<DWRITE_SHAPING_TEXT_PROPERTIES> textProps;
    std::vector<DWRITE_SHAPING_GLYPH_PROPERTIES> glyphProps;
    std::vector<FLOAT> advances;
    std::vector<DWRITE_GLYPH_OFFSET> offsets;
    double pen = 0;
    for (const auto& r : sr.runs) {
        const WCHAR* part = wtext + r.start;
        clusters.resize(r.length);
        textProps.resize(r.length);
        UINT32 n = 0;
        // room for every character and some more; DirectWrite says when a run needs more
        for (UINT32 room = r.length * 3 / 2 + 16;; room *= 2) {
            ids.resize(room);
            glyphProps.resize(room);
            hr = analyzer->GetGlyphs(part, r.length, face.get(), FALSE, FALSE, &r.sa, scriptRuns::locale, nullptr,
                                     nullptr, nullptr, 0, room, clusters.data(), textProps.data(), ids.data(),
                                     glyphProps.data(), &n);
            if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) break;
        }
        if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot shape a string: " + hresultText(hr));
        advances.resize(n);
        offsets.resize(n);
        hr = analyzer->GetGlyphPlacements(part, clusters.data(), textProps.data(), r.length, ids.data(),
                                          glyphProps.data(), n, face.get(), FLOAT(px), FALSE, FALSE, &r.sa,
                                          scriptRuns::locale, nullptr, nullptr, 0, advances.data(), offsets.data());
        if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot place glyphs: " + hresultText(hr));
        for (UINT32 i = 0; i < n; ++i) {
            out.glyphs.push_back({ids[i], pen + offsets[i].advanceOffset, -double(offsets[i].ascenderOffset)});
            pen += advances[i];
        }
    }
    out.width = pen;
    return out;
}

double measure(const textFace& f, std::string_view s) { return s.empty() ? 0 : f.shape(s).width; }

// A glyph is rendered once, four times as wide (each column a quarter pixel, with no origin of its
// own: Wine places a run's glyphs on whole pixels, whatever the origin), and each quarter-pixel
// position's mask sums the four columns that fall into each pixel there. The sum is the area the
// glyph covers in that pixel, as DirectWrite's own grey-scale rendering at that origin would give.
const glyphMask& textFace::mask(UINT16 id, int quarter) const {
    std::uint32_t key = std::uint32_t(id) << 2 | std::uint32_t(quarter);
    if (auto it = masks.find(key); it != masks.end()) return it->second;

    glyphMask& fine = fineMasks[id];
    if (!fine.rendered) {
        fine.rendered = true;
        FLOAT advance = 0;
        DWRITE_GLYPH_OFFSET offset{};
        DWRITE_GLYPH_RUN run{face.get(), FLOAT(px), 1, &id, &advance, &offset, FALSE, 0};
        DWRITE_MATRIX fourWide{4, 0, 0, 1, 0, 0};
        com<IDWriteGlyphRunAnalysis> analysis;
        // grey-scale coverage of the outlines as designed: no grid fitting moves them; a glyph that
        // cannot be rendered (a failure) keeps an empty mask
        HRESULT hr = dwrite().factory->CreateGlyphRunAnalysis(
            &run, &fourWide, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC, DWRITE_MEASURING_MODE_NATURAL,
            DWRITE_GRID_FIT_MODE_DISABLED, DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, 0, 0, analysis.put());
        RECT b{};
        if (SUCCEEDED(hr)) hr = analysis->GetAlphaTextureBounds(DWRITE_TEXTURE_ALIASED_1x1, &b);
        if (SUCCEEDED(hr) && b.right > b.left && b.bottom > b.top) {
            fine.left = b.left, fine.top = b.top, fine.w = b.right - b.left, fine.h = b.bottom - b.top;
            fine.cover.resize(std::size_t(fine.w) * fine.h);
            hr = analysis->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &b, fine.cover.data(),
                                              UINT32(fine.cover.size()));
            if (FAILED(hr)) {
                fine = {};
                fine.rendered = true;
            }
        }
    }

    glyphMask m;
    if (fine.w) {
        // fine column j lies in pixel floor((j + quarter) / 4) of the pen's pixel
        auto floor4 = [](int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); };
        m.left = floor4(fine.left + quarter);
        m.w = floor4(fine.left + fine.w - 1 + quarter) - m.left + 1;
        m.top = fine.top, m.h = fine.h;
        m.cover.assign(std::size_t(m.w) * m.h, 0);
        for (int y = 0; y < m.h; ++y) {
            const std::uint8_t* src = fine.cover.data() + std::size_t(y) * fine.w;
            std::uint8_t* dst = m.cover.data() + std::size_t(y) * m.w;
            for (int x = 0; x < m.w; ++x) {
                int sum = 0;
                for (int j = 4 * (m.left + x) - quarter - fine.left, k = 0; k < 4; ++j, ++k)
                    if (j >= 0 && j < fine.w) sum += src[j];
                dst[x] = std::uint8_t((sum + 2) / 4);
            }
        }
    }
    return masks.emplace(key, std::move(m)).first->second;
}

// ---- canvas -------------------------------------------------------------------------------------

namespace {

using pixfmt = agg::pixfmt_bgra32_pre; // premultiplied; B, G, R, A in memory: ARGB in a native word
// clipped in floating point before the rasteriser's fixed point, so far-off coordinates cannot wrap
using rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

struct box {
    double x0, y0, x1, y1;
    box operator&(const box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool empty() const { return !(x1 > x0 && y1 > y0); }
};
constexpr double endless = 1e300;
constexpr box everywhere{-endless, -endless, endless, endless};

// The share of pixel i (a row or a column) that lies between lo and hi.
double part(int i, double lo, double hi) {
    return std::clamp(std::min(i + 1.0, hi) - std::max(double(i), lo), 0.0, 1.0);
}

agg::rgba8 premultiplied(colour c) { return agg::rgba8(c.r, c.g, c.b, c.a).premultiply(); }

// The four channels of a premultiplied word, each times m / 255, rounded as AGG rounds: two
// channels at a time in the halves of a word, which makes blending a glyph's pixels four times
// cheaper than channel by channel.
std::uint32_t scaled(std::uint32_t v, std::uint32_t m) {
    std::uint32_t rb = (v & 0x00ff00ffu) * m + 0x00800080u, ag = (v >> 8 & 0x00ff00ffu) * m + 0x00800080u;
    rb = (rb + (rb >> 8 & 0x00ff00ffu)) >> 8 & 0x00ff00ffu;
    ag = (ag + (ag >> 8 & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}
// Stores n copies of an opaque pixel from d, four at a time: g++ leaves the plain loop storing one
// at a time, which took a third of a frame for the background and the panels.
void store(std::uint32_t* d, int n, std::uint32_t v) {
    __m128i four = _mm_set1_epi32(int(v));
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), four);
    for (; i < n; ++i) d[i] = v;
}

// A premultiplied source over a premultiplied destination.
std::uint32_t over(std::uint32_t src, std::uint32_t dst) { return src + scaled(dst, 255 - (src >> 24)); }
std::uint32_t premultipliedWord(colour c) {
    agg::rgba8 p = premultiplied(c);
    return std::uint32_t(p.a) << 24 | std::uint32_t(p.r) << 16 | std::uint32_t(p.g) << 8 | p.b;
}

// One closed outline, in device pixels.
using outline = std::vector<std::pair<double, double>>;

// Cairo's flattening stops at a tenth of a pixel; ours is finer, so edges look the same or better.
constexpr double tolerance = 0.02;
constexpr double pi = std::numbers::pi;

// The points of an arc around (cx, cy) from angle a0 to a1 (radians, clockwise on screen as y
// grows downwards), both ends included.
void arc(outline& o, double cx, double cy, double r, double a0, double a1) {
    double step = r > tolerance ? 2 * std::acos(1 - tolerance / r) : pi / 2;
    int n = std::max(1, int(std::ceil(std::abs(a1 - a0) / step)));
    for (int i = 0; i <= n; ++i) {
        double a = a0 + (a1 - a0) * i / n;
        o.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
}

} // namespace

struct canvas::impl {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    agg::rendering_buffer buf;
    pixfmt fmt;
    rasterizer ras;
    agg::scanline_p8 sl;            // packed: a run of equal coverage is one span
    std::vector<box> clips;         // the clip in force after each clip(): each within the one before
    std::vector<agg::int8u> covers; // a row of a glyph's mask, reused by blendMask()

    // What drawing may reach: the image, within the clip and within limit.
    box visible(box limit = everywhere) const;
    // Fills the outlines as one shape (non-zero winding, like Cairo's default) in colour c.
    void fill(const std::vector<outline>& shape, colour c, box limit = everywhere);
    void fillBox(box r, colour c);
    void blendMask(const glyphMask& m, int x, int y, colour c);
};

canvas::canvas(int width, int height) : w(std::max(width, 0)), h(std::max(height, 0)), p(new impl) {
    if (w > INT_MAX / 4) throw std::length_error("canvas too wide");
    p->w = w, p->h = h;
    // a failed allocation throws: a fault, never an image that silently draws nothing
    p->px.assign(std::size_t(w) * std::size_t(h), 0);
    p->buf.attach(reinterpret_cast<agg::int8u*>(p->px.data()), unsigned(w), unsigned(h), w * 4);
    p->fmt.attach(p->buf);
}

canvas::~canvas() = default;

const unsigned char* canvas::pixels() { return reinterpret_cast<const unsigned char*>(p->px.data()); }

int canvas::stride() const { return w * 4; }

colour canvas::at(int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    std::uint32_t v = p->px[std::size_t(y) * w + x];
    std::uint8_t a = v >> 24;
    auto un = [a](std::uint32_t c) { return std::uint8_t(a ? (c * 255 + a / 2) / a : 0); };
    return {un(v >> 16 & 0xff), un(v >> 8 & 0xff), un(v & 0xff), a};
}

void canvas::clip(double x, double y, double width, double height) {
    box b{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width), std::max(y, y + height)};
    p->clips.push_back(p->clips.empty() ? b : b & p->clips.back());
}

void canvas::unclip() {
    if (!p->clips.empty()) p->clips.pop_back();
}

box canvas::impl::visible(box limit) const {
    box b = box{0, 0, double(w), double(h)} & limit;
    return clips.empty() ? b : b & clips.back();
}

void canvas::impl::fill(const std::vector<outline>& shape, colour c, box limit) {
    box b = visible(limit);
    if (b.empty() || c.a == 0) return;
    ras.reset();
    ras.clip_box(b.x0, b.y0, b.x1, b.y1);
    for (const outline& o : shape) {
        if (o.size() < 3) continue;
        ras.move_to_d(o[0].first, o[0].second);
        for (std::size_t i = 1; i < o.size(); ++i) ras.line_to_d(o[i].first, o[i].second);
        ras.close_polygon();
    }
    if (!ras.rewind_scanlines()) return;

    // AGG's renderer, with one shortcut: a run of whole coverage in an opaque colour is stored, not
    // blended
    agg::rgba8 pc = premultiplied(c);
    std::uint32_t word = 0xffu << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    sl.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(sl)) {
        int y = sl.y();
        if (y < 0 || y >= h) continue;
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n; --n, ++span) {
            int x = span->x, len = span->len < 0 ? -span->len : span->len;
            const agg::int8u* cover = span->covers;
            // the clip box keeps spans inside the image; this keeps a rounding at its edge out of memory
            if (x < 0) {
                len += x;
                if (span->len > 0) cover -= x;
                x = 0;
            }
            len = std::min(len, w - x);
            if (len <= 0) continue;
            if (span->len > 0)
                fmt.blend_solid_hspan(x, y, unsigned(len), pc, cover);
            else if (c.a == 255 && *cover == 255)
                store(px.data() + std::size_t(y) * w + x, len, word);
            else
                fmt.blend_hline(x, y, unsigned(len), pc, *cover);
        }
    }
}

// A rectangle needs no rasteriser: a pixel's covered share is its row's times its column's. Filled
// directly it costs what storing its pixels costs, and the background and the panels are most of
// every frame's pixels.
void canvas::impl::fillBox(box r, colour c) {
    box b = visible(r);
    if (b.empty() || c.a == 0) return;
    agg::rgba8 pc = premultiplied(c);
    std::uint32_t word = 0xffu << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    // columns [xa, xb) are whole; a column either side may be partly covered
    int x0 = int(std::floor(b.x0)), x1 = int(std::ceil(b.x1)), xa = int(std::ceil(b.x0)), xb = int(std::floor(b.x1));
    auto cover = [](double share) { return agg::int8u(std::lround(share * 255)); };
    for (int y = int(std::floor(b.y0)); y < int(std::ceil(b.y1)); ++y) {
        double fy = part(y, b.y0, b.y1);
        if (xa >= xb) { // within one or two columns, none of them whole
            for (int x = x0; x < x1; ++x) fmt.blend_hline(x, y, 1, pc, cover(fy * part(x, b.x0, b.x1)));
            continue;
        }
        if (x0 < xa) fmt.blend_hline(x0, y, 1, pc, cover(fy * (xa - b.x0)));
        if (fy == 1 && c.a == 255)
            store(px.data() + std::size_t(y) * w + xa, xb - xa, word);
        else
            fmt.blend_hline(xa, y, unsigned(xb - xa), pc, cover(fy));
        if (xb < x1) fmt.blend_hline(xb, y, 1, pc, cover(fy * (b.x1 - xb)));
    }
}

void canvas::fill(double x, double y, double width, double height, colour c) {
    p->fillBox({std::min(x, x + width), std::min(y, y + height), std::max(x, x + width), std::max(y, y + height)}, c);
}

void canvas::roundRect(double x, double y, double width, double height, double r, colour c) {
    if (width <= 0 || height <= 0) return;
    if (r <= 0) return fill(x, y, width, height, c);
    // One path around the outline, so no seam shows where a rectangle and corner pieces would
    // meet. The whole rows between the corners are a rectangle, filled as one; the rasteriser
    // takes only the rows with corners, so no row is drawn twice.
    outline o;
    arc(o, x + width - r, y + r, r, -pi / 2, 0);
    arc(o, x + width - r, y + height - r, r, 0, pi / 2);
    arc(o, x + r, y + height - r, r, pi / 2, pi);
    arc(o, x + r, y + r, r, pi, 3 * pi / 2);
    double top = std::ceil(y + r), bottom = std::floor(y + height - r);
    if (bottom <= top) return p->fill({std::move(o)}, c);
    p->fill({o}, c, {-endless, -endless, endless, top});
    p->fillBox({x, top, x + width, bottom}, c);
    p->fill({std::move(o)}, c, {-endless, bottom, endless, endless});
}

void canvas::circle(double cx, double cy, double r, colour c) {
    if (r <= 0) return;
    outline o;
    arc(o, cx, cy, r, 0, 2 * pi);
    o.pop_back(); // the end is the start
    p->fill({std::move(o)}, c);
}

// The stroke as the union of one rectangle per segment (butt ends) and one wedge per joint on its
// outer side: the mitre out to where the two edges meet, or a bevel where that tip would reach
// further than Cairo's miter limit (10 half widths) allows. All are wound the same way, so the
// non-zero fill covers their overlaps once.
void canvas::stroke(const std::vector<std::pair<double, double>>& points, double width, colour c) {
    if (points.size() < 2 || !(width > 0)) return;
    double hw = width / 2;
    // a segment of no length has no direction: such points are dropped, as Cairo's stroker does
    outline pts;
    for (const auto& pt : points)
        if (pts.empty() || pt != pts.back()) pts.push_back(pt);
    if (pts.size() < 2) return;

    std::vector<outline> shape;
    auto add = [&shape](outline o) {
        double area = 0;
        for (std::size_t i = 0, n = o.size(); i < n; ++i)
            area += o[i].first * o[(i + 1) % n].second - o[(i + 1) % n].first * o[i].second;
        if (area < 0) std::reverse(o.begin(), o.end());
        shape.push_back(std::move(o));
    };
    struct dir {
        double x, y;
    };
    auto unit = [&](std::size_t i) {
        double dx = pts[i + 1].first - pts[i].first, dy = pts[i + 1].second - pts[i].second, len = std::hypot(dx, dy);
        return dir{dx / len, dy / len};
    };
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        dir d = unit(i);
        double nx = -d.y * hw, ny = d.x * hw;
        auto [ax, ay] = pts[i];
        auto [bx, by] = pts[i + 1];
        add({{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}});
        if (i + 2 >= pts.size()) break;

        dir e = unit(i + 1);
        double cross = d.x * e.y - d.y * e.x, dot = d.x * e.x + d.y * e.y;
        if (cross == 0 && dot > 0) continue; // straight on: nothing to join
        // the outer side is away from the turn; n1 and n2 are the two segments' normals there
        double s = cross > 0 ? -1 : 1;
        double n1x = s * -d.y * hw, n1y = s * d.x * hw, n2x = s * -e.y * hw, n2y = s * e.x * hw;
        constexpr double miterLimit = 10;
        // Cairo's test: the mitre's length over the line width is 1 / sin(psi / 2), psi the angle
        // between the segments, and cos psi = -dot
        if (2 <= miterLimit * miterLimit * (1 + dot)) {
            double mx = (n1x + n2x) / (1 + dot), my = (n1y + n2y) / (1 + dot);
            add({{bx, by}, {bx + n1x, by + n1y}, {bx + mx, by + my}, {bx + n2x, by + n2y}});
        } else {
            add({{bx, by}, {bx + n1x, by + n1y}, {bx + n2x, by + n2y}});
        }
    }
    p->fill(shape, c);
}

void canvas::impl::blendMask(const glyphMask& m, int x, int y, colour c) {
    // rows and columns of the mask inside the image and the clip's pixel hull
    box b = visible();
    int cx0 = std::max(int(std::floor(b.x0)), x), cy0 = std::max(int(std::floor(b.y0)), y);
    int cx1 = std::min(int(std::ceil(b.x1)), x + m.w), cy1 = std::min(int(std::ceil(b.y1)), y + m.h);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    // a clip edge inside a pixel covers only part of it, as Cairo's clip does
    bool whole =
        b.x0 == std::floor(b.x0) && b.y0 == std::floor(b.y0) && b.x1 == std::floor(b.x1) && b.y1 == std::floor(b.y1);
    std::uint32_t word = premultipliedWord(c);
    int n = cx1 - cx0;
    covers.resize(std::size_t(n));
    for (int py = cy0; py < cy1; ++py) {
        const std::uint8_t* row = m.cover.data() + std::size_t(py - y) * m.w + (cx0 - x);
        if (!whole) {
            double fy = part(py, b.y0, b.y1);
            for (int i = 0; i < n; ++i) covers[i] = agg::int8u(std::lround(row[i] * fy * part(cx0 + i, b.x0, b.x1)));
            row = covers.data();
        }
        // most of a glyph's box is untouched: those pixels are skipped, not blended with nothing
        std::uint32_t* d = px.data() + std::size_t(py) * w + cx0;
        for (int i = 0; i < n; ++i)
            if (row[i]) d[i] = over(scaled(word, row[i]), d[i]);
    }
}

void canvas::text(const textFace& f, std::string_view s, double x, double y, colour c) {
    if (traced) traced->push_back({std::string(s), x, y, f.px, c});
    if (s.empty() || c.a == 0 || w == 0 || h == 0) return;
    const shaped& run = f.shape(s);
    double base = y + f.ascent;
    for (const auto& g : run.glyphs) {
        // the pen to the nearest quarter pixel across, the baseline to the nearest whole pixel
        double qx = std::round((x + g.x) * 4), gy = std::round(base + g.y);
        if (!(std::abs(qx) < 1e9 && std::abs(gy) < 1e9)) continue; // nowhere near the image
        long long q = (long long)qx, ix = q >= 0 ? q / 4 : -((-q + 3) / 4);
        const glyphMask& m = f.mask(g.id, int(q - ix * 4));
        if (m.w) p->blendMask(m, int(ix) + m.left, int(gy) + m.top, c);
    }
}

// ---- PNG ----------------------------------------------------------------------------------------

bool canvas::writePNG(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    win::ComScope apartment; // WIC's objects are COM objects
    com<IWICImagingFactory> wic;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(wic.put()))))
        return false;

    // un-premultiplied, as Cairo writes its images: what a viewer shows for a translucent pixel
    std::vector<std::uint32_t> plain(p->px.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        std::uint32_t v = p->px[i], a = v >> 24;
        auto un = [a](std::uint32_t ch) { return a ? (ch * 255 + a / 2) / a : 0; };
        plain[i] = a << 24 | un(v >> 16 & 0xff) << 16 | un(v >> 8 & 0xff) << 8 | un(v & 0xff);
    }

    std::filesystem::path file = toPath(path);
    bool made = false, ok = [&] {
        com<IWICStream> stream;
        com<IWICBitmapEncoder> enc;
        com<IWICBitmapFrameEncode> frame;
        if (FAILED(wic->CreateStream(stream.put())) ||
            FAILED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)))
            return false;
        made = true;
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        UINT stride = UINT(w) * 4;
        return SUCCEEDED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, enc.put())) &&
               SUCCEEDED(enc->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
               SUCCEEDED(enc->CreateNewFrame(frame.put(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
               SUCCEEDED(frame->SetSize(UINT(w), UINT(h))) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
               format == GUID_WICPixelFormat32bppBGRA &&
               SUCCEEDED(frame->WritePixels(UINT(h), stride, UINT(plain.size() * 4),
                                            reinterpret_cast<BYTE*>(plain.data()))) &&
               SUCCEEDED(frame->Commit()) && SUCCEEDED(enc->Commit());
    }();
    // a file begun and not finished would pass for a picture: it goes
    if (!ok && made) DeleteFileW(file.c_str());
    return ok;
}

} // namespace ostrin
