// The canvas, font sources and text faces on Windows: shapes in software, glyphs from DirectWrite,
// PNG files through WIC (the only file that includes AGG, DirectWrite and WIC). Direct2D and GDI+
// draw no anti-aliased shapes under Wine, so AGG's scanline rasteriser fills outlines of our own
// (rounded rectangles, circles, mitred strokes) into the premultiplied image, as Cairo does on
// Linux. DirectWrite shapes each string once (its advances are both what is measured and where the
// glyphs go) and renders each glyph once per face and font into a grey mask of quarter-pixel
// columns, from which the masks of its four quarter-pixel positions are made; after the first
// frame, drawing text is only blending cached masks. A character the face's own font lacks is drawn
// from the system font DirectWrite's fallback maps it to, and right-to-left runs stand in the order
// the bidi algorithm gives; a string its own font covers, all left to right, takes neither step.
#include "platform/canvas_windows.h"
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
#include <mutex>
#include <unordered_map>
#include <utility>

#include "paths.h"
#include "platform/winsys.h"
#include "ui/shaped.h"
#include "utf8.h"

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
    // How the face looks, which a system font drawing a character it lacks is chosen to match: bold
    // text falls back to a bold face.
    DWRITE_FONT_WEIGHT weight = DWRITE_FONT_WEIGHT_NORMAL;
    DWRITE_FONT_STYLE style = DWRITE_FONT_STYLE_NORMAL;
    DWRITE_FONT_STRETCH stretch = DWRITE_FONT_STRETCH_NORMAL;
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
    // weight, style and stretch as the font's OS/2 table gives them (Windows 10's faces all have
    // this interface; without it the fallback looks for a regular face)
    com<IDWriteFontFace3> face3;
    if (SUCCEEDED(src->face->QueryInterface(__uuidof(IDWriteFontFace3), reinterpret_cast<void**>(face3.put())))) {
        src->weight = face3->GetWeight();
        src->style = face3->GetStyle();
        src->stretch = face3->GetStretch();
    }
    return src;
}

namespace {

// One font a face draws with: its own, or a system font that has characters its own lacks.
struct faceFont {
    com<IDWriteFontFace> face;
    double px = 0;       // its em size, device pixels: the face's, times the fallback's scale
    std::string family;  // "" for the face's own font, else the system font's family name in English
    std::string key;     // what tells system fonts apart: family, weight, style, stretch, simulations, scale
    bool colour = false; // it has colour layers (COLR), which are drawn in their colours
};

// A shaped string: glyph ids with the font each is from and their offsets from the pen's start,
// device pixels, in the order they stand on the line; and its runs, as textRuns() reports them.
struct shaped {
    struct glyph {
        UINT16 id, font; // font: an index into the face's fonts
        double x, y;
    };
    std::vector<glyph> glyphs;
    std::vector<textRun> runs;
    double width = 0;
};

// A glyph's grey coverage, placed relative to the pen on the baseline.
struct glyphMask {
    bool rendered = false;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<std::uint8_t> cover; // w × h, rows top down
};

// One layer of a colour glyph: another glyph of the same font drawn in one colour, dx and dy from
// the colour glyph's origin.
struct colourLayer {
    UINT16 id;
    double dx, dy;
    bool own; // in the text's colour (the palette's entry 0xFFFF)
    colour c;
};

// The text as DirectWrite's analyser and font fallback ask for it, and what the analyser reports
// of it: script runs, bidi levels and line breaks. Both live on the stack of one call, so they
// count no references.
class textAnalysis final : public IDWriteTextAnalysisSource, public IDWriteTextAnalysisSink {
public:
    struct run {
        UINT32 start, length;
        DWRITE_SCRIPT_ANALYSIS sa;
    };
    std::vector<run> runs;                     // as AnalyzeScript reports them
    std::vector<UINT8> levels;                 // a resolved bidi level a UTF-16 unit, once AnalyzeBidi ran
    std::vector<DWRITE_LINE_BREAKPOINT> breaks; // one a UTF-16 unit, once AnalyzeLineBreakpoints ran

    explicit textAnalysis(std::u16string_view text) : text(text) {}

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
    HRESULT STDMETHODCALLTYPE SetLineBreakpoints(UINT32 pos, UINT32 n, const DWRITE_LINE_BREAKPOINT* bp) override {
        if (!within(pos, n, breaks.size())) return E_INVALIDARG;
        std::copy(bp, bp + n, breaks.begin() + pos);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBidiLevel(UINT32 pos, UINT32 n, UINT8, UINT8 resolved) override {
        if (!within(pos, n, levels.size())) return E_INVALIDARG;
        std::fill_n(levels.begin() + pos, n, resolved);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetNumberSubstitution(UINT32, UINT32, IDWriteNumberSubstitution*) override {
        return S_OK;
    }

    // The locale the text is shaped for: no language of its own, like HarfBuzz's default on Linux.
    static constexpr const WCHAR* locale = L"en-us";

private:
    std::u16string_view text;
    const WCHAR* chars() const { return reinterpret_cast<const WCHAR*>(text.data()); }
    static bool within(UINT32 pos, UINT32 n, std::size_t size) { return pos <= size && n <= size - pos; }
};

// A string character by character: its code points, and where each begins in its UTF-16 form and
// in its bytes (one entry more at the ends). Invalid UTF-8 is read as utf16Of reads it: each byte
// that begins no valid sequence is one U+FFFD.
struct characters {
    std::u16string text;
    std::vector<UINT32> cps;
    std::vector<UINT32> unit;
    std::vector<std::size_t> byte;
};
characters charactersOf(std::string_view s) {
    characters c;
    c.text.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        char32_t cp = r.len ? r.cp : 0xFFFD;
        c.cps.push_back(cp);
        c.unit.push_back(UINT32(c.text.size()));
        c.byte.push_back(i);
        i += r.len ? r.len : 1;
        if (cp >= 0x10000)
            c.text += char16_t(0xD800 + ((cp - 0x10000) >> 10)), c.text += char16_t(0xDC00 + (cp & 0x3FF));
        else
            c.text += char16_t(cp);
    }
    c.unit.push_back(UINT32(c.text.size()));
    c.byte.push_back(s.size());
    return c;
}

// Whether a character may be read right to left, or make its neighbours so: the blocks of the
// right-to-left scripts and the controls that open right-to-left text. Text with none of them is
// one left-to-right run, and asks nothing of the bidi analysis.
bool mayBeRightToLeft(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
           c == 0x202E || c == 0x2067;
}

// Controls draw nothing and need no font of their own.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that join the one before and so are drawn in its font: combining marks (Windows'
// character types mark the nonspacing ones of the Basic Multilingual Plane), the joiners and other
// invisible format characters, variation selectors, emoji modifiers and tags.
bool joinsPrevious(char32_t c, WORD type3) {
    return (type3 & C3_NONSPACING) || (c >= 0x0300 && c <= 0x036F) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// ---- system font fallback -----------------------------------------------------------------------

// The fallbacks faces consult for a character their own font lacks: the mappings a test set
// (useFontMappings), then the system's, made when first needed. IDWriteFontFallback is not
// documented as safe to use from several threads at once, so lookups take turns; they are rare
// (each face keeps its answers). Never released, like the factory.
struct fallbacks {
    std::mutex m;
    com<IDWriteFontFallback> mapped; // the test's, if any
    bool withSystem = true;
    com<IDWriteFontFallback> system;
    bool systemAsked = false;
};
fallbacks& fontFallbacks() {
    static fallbacks& f = *new fallbacks;
    return f;
}

// A font's family name in English (else in the first language it has); "" when it has none.
std::string familyName(IDWriteFont* font) {
    com<IDWriteFontFamily> family;
    com<IDWriteLocalizedStrings> names;
    if (FAILED(font->GetFontFamily(family.put())) || FAILED(family->GetFamilyNames(names.put()))) return "";
    UINT32 index = 0, length = 0;
    BOOL exists = FALSE;
    if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
    if (names->GetCount() == 0 || FAILED(names->GetStringLength(index, &length))) return "";
    std::u16string name(std::size_t(length) + 1, u'\0');
    if (FAILED(names->GetString(index, reinterpret_cast<WCHAR*>(name.data()), length + 1))) return "";
    name.resize(length);
    return utf8Of(name);
}

} // namespace

void useFontMappings(const std::vector<fontMapping>& mappings, bool withSystem) {
    // The test's mappings are a fallback of their own, asked before the system's rather than built
    // on it (IDWriteFontFallbackBuilder::AddMappings), which Wine 8 does not implement.
    com<IDWriteFontFallback> made;
    if (const writer& w = dwrite(); w.factory && !mappings.empty()) {
        com<IDWriteFontFallbackBuilder> builder;
        HRESULT hr = w.factory->CreateFontFallbackBuilder(builder.put());
        for (const fontMapping& m : mappings) {
            if (FAILED(hr)) break;
            DWRITE_UNICODE_RANGE range{m.first, m.last};
            std::vector<std::u16string> names;
            std::vector<const WCHAR*> families;
            for (const std::string& family : m.families) names.push_back(utf16Of(family));
            for (const std::u16string& name : names) families.push_back(reinterpret_cast<const WCHAR*>(name.c_str()));
            hr = builder->AddMapping(&range, 1, families.data(), UINT32(families.size()), nullptr, nullptr, nullptr,
                                     m.scale);
        }
        if (SUCCEEDED(hr)) hr = builder->CreateFontFallback(made.put());
        if (FAILED(hr)) throw std::runtime_error("cannot build a font fallback: " + hresultText(hr));
    }
    fallbacks& f = fontFallbacks();
    std::lock_guard lock(f.m);
    f.mapped = made;
    f.withSystem = withSystem;
}

class textFace {
public:
    // [0] the face's own font; the system fonts its characters fall back to join as they are needed
    mutable std::vector<faceFont> fonts;
    DWRITE_FONT_WEIGHT weight{};
    DWRITE_FONT_STYLE style{};
    DWRITE_FONT_STRETCH stretch{};
    com<IDWriteTextAnalyzer> analyzer;
    double px = 0, ascent = 0;

    mutable shapedCache<shaped> shapes;
    const shaped& shape(std::string_view s) const {
        return shapes.get(s, [this](std::string_view t) { return shapeNow(t); });
    }
    shaped shapeNow(std::string_view s) const;

    // The font each character the own font lacks is drawn from, and the font last chosen for each
    // script, which is tried first for its next character: the fallback is asked once per script
    // unless that font lacks a character. Kept as long as the face.
    mutable std::unordered_map<char32_t, UINT16> fontOfChar;
    mutable std::unordered_map<UINT16, UINT16> fontOfScript;
    // The fonts for the characters of one string, one entry a character.
    std::vector<UINT16> fontsFor(const characters& c, const std::vector<UINT16>& glyphs, textAnalysis& ta) const;
    // The font the fallback maps the UTF-16 units [pos, pos + n) of the text to, and how many of them
    // it maps; font 0 when it has none.
    std::pair<UINT16, UINT32> fallBack(textAnalysis& ta, UINT32 pos, UINT32 n) const;
    bool has(UINT16 font, UINT32 cp) const {
        UINT16 g = 0;
        return SUCCEEDED(fonts[font].face->GetGlyphIndices(&cp, 1, &g)) && g != 0;
    }

    // Glyph masks by font, glyph id and quarter pixel, and the quarter-pixel-wide renderings they
    // are made from, by font and glyph id; kept as long as the face (the kit keeps its faces).
    mutable std::unordered_map<std::uint64_t, glyphMask> masks;
    mutable std::unordered_map<std::uint32_t, glyphMask> fineMasks;
    const glyphMask& mask(UINT16 font, UINT16 id, int quarter) const;
    // The layers of a glyph of a colour font, by font and glyph id; none when it is drawn as an outline.
    mutable std::unordered_map<std::uint32_t, std::vector<colourLayer>> layers;
    const std::vector<colourLayer>& colourLayers(UINT16 font, UINT16 id) const;
};

namespace {

bool hasColour(IDWriteFontFace* face) {
    com<IDWriteFontFace2> face2;
    return SUCCEEDED(face->QueryInterface(__uuidof(IDWriteFontFace2), reinterpret_cast<void**>(face2.put()))) &&
           face2->IsColorFont();
}

} // namespace

std::shared_ptr<textFace> newTextFace(const fontSource& src, double px) {
    auto f = std::make_shared<textFace>();
    f->fonts.push_back({src.face, px, "", "", hasColour(src.face.get())});
    f->weight = src.weight, f->style = src.style, f->stretch = src.stretch;
    f->px = px;
    f->ascent = px * src.metrics.ascent / src.metrics.designUnitsPerEm;
    // the factory exists: the source was made with it
    HRESULT hr = dwrite().factory->CreateTextAnalyzer(f->analyzer.put());
    if (FAILED(hr)) throw std::runtime_error("cannot make DirectWrite's text analyser: " + hresultText(hr));
    return f;
}

double ascent(const textFace& f) { return f.ascent; }

std::pair<UINT16, UINT32> textFace::fallBack(textAnalysis& ta, UINT32 pos, UINT32 n) const {
    fallbacks& fb = fontFallbacks();
    UINT32 mapped = n; // when there is no fallback to ask
    com<IDWriteFont> font;
    FLOAT scale = 1;
    {
        std::lock_guard lock(fb.m);
        if (fb.withSystem && !fb.systemAsked) {
            fb.systemAsked = true;
            if (const writer& w = dwrite(); w.factory && FAILED(w.factory->GetSystemFontFallback(fb.system.put())))
                fb.system = {};
        }
        // No base family: the face's own font is in no collection, and a system font of the same
        // name must not stand in for it. A failed lookup only means no fallback for these characters;
        // what the test's mappings leave without a font is asked of the system's.
        for (IDWriteFontFallback* each : {fb.mapped.get(), fb.withSystem ? fb.system.get() : nullptr}) {
            if (!each) continue;
            mapped = 0, scale = 1;
            if (FAILED(each->MapCharacters(&ta, pos, n, nullptr, nullptr, weight, style, stretch, &mapped, font.put(),
                                           &scale)))
                return {0, n};
            // mappedLength is promised to be at least 1 and at most the length asked about
            mapped = std::clamp<UINT32>(mapped, 1, n);
            if (font) break;
            n = mapped;
        }
    }
    if (!font || !(scale > 0) || !std::isfinite(scale)) return {0, mapped};

    std::string family = familyName(font.get());
    std::string key = family + '\n' + std::to_string(font->GetWeight()) + ' ' + std::to_string(font->GetStyle()) +
                      ' ' + std::to_string(font->GetStretch()) + ' ' + std::to_string(font->GetSimulations()) + ' ' +
                      std::to_string(scale);
    for (std::size_t i = 1; i < fonts.size(); ++i)
        if (fonts[i].key == key) return {UINT16(i), mapped};
    com<IDWriteFontFace> face;
    if (fonts.size() >= UINT16_MAX || FAILED(font->CreateFontFace(face.put()))) return {0, mapped};
    bool colour = hasColour(face.get());
    fonts.push_back({std::move(face), px * scale, std::move(family), std::move(key), colour});
    return {UINT16(fonts.size() - 1), mapped};
}

std::vector<UINT16> textFace::fontsFor(const characters& c, const std::vector<UINT16>& glyphs,
                                       textAnalysis& ta) const {
    std::size_t n = c.cps.size();
    std::vector<UINT16> font(n, 0);
    std::vector<WORD> types(c.text.size());
    if (!types.empty() &&
        !GetStringTypeW(CT_CTYPE3, reinterpret_cast<const WCHAR*>(c.text.data()), int(c.text.size()), types.data()))
        std::fill(types.begin(), types.end(), 0);
    std::vector<UINT16> scriptOf(c.text.size(), 0);
    for (const auto& r : ta.runs)
        if (r.start <= scriptOf.size() && r.length <= scriptOf.size() - r.start)
            std::fill_n(scriptOf.begin() + r.start, r.length, r.sa.script);

    std::vector<char> joins(n), lacks(n);
    for (std::size_t k = 0; k < n; ++k) {
        joins[k] = k > 0 && joinsPrevious(c.cps[k], types[c.unit[k]]);
        lacks[k] = glyphs[k] == 0 && !joins[k] && !isControl(c.cps[k]);
    }
    for (std::size_t k = 0; k < n;) {
        if (!lacks[k]) {
            ++k;
            continue;
        }
        UINT32 cp = c.cps[k];
        if (auto it = fontOfChar.find(cp); it != fontOfChar.end()) {
            font[k++] = it->second;
            continue;
        }
        UINT16 script = scriptOf[c.unit[k]];
        if (auto it = fontOfScript.find(script); it != fontOfScript.end() && has(it->second, cp)) {
            font[k++] = fontOfChar[cp] = it->second;
            continue;
        }
        // ask about the whole stretch the own font lacks, the characters joining them included, so
        // the fallback sees them together
        std::size_t end = k + 1;
        while (end < n && (lacks[end] || joins[end])) ++end;
        auto [chosen, mapped] = fallBack(ta, c.unit[k], c.unit[end] - c.unit[k]);
        std::size_t j = k;
        for (; j < end && c.unit[j] < c.unit[k] + mapped; ++j) {
            if (!lacks[j]) continue;
            // a font the fallback offers that lacks the character is no better than the own font's box
            if (chosen && !has(chosen, c.cps[j])) break;
            font[j] = fontOfChar[c.cps[j]] = chosen;
        }
        if (j == k) fontOfChar[cp] = 0, j = k + 1;
        if (chosen) fontOfScript[script] = chosen;
        k = j;
    }
    for (std::size_t k = 1; k < n; ++k)
        if (joins[k]) font[k] = font[k - 1];
    return font;
}

shaped textFace::shapeNow(std::string_view s) const {
    shaped out;
    if (!(px > 0)) return out; // no size, no ink

    // Left to right unless something in it may be read right to left; the face's own font for
    // every character it has. A string with neither a character the font lacks nor one that may be
    // right to left is one run, and asks nothing of the fallback or the bidi analysis.
    characters c = charactersOf(s);
    std::size_t n = c.cps.size();
    std::vector<UINT16> glyphs(n);
    HRESULT hr = n ? fonts[0].face->GetGlyphIndices(c.cps.data(), UINT32(n), glyphs.data()) : S_OK;
    if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot map characters to glyphs: " + hresultText(hr));
    bool covered = true, bidi = false;
    for (std::size_t k = 0; k < n; ++k) {
        covered = covered && (glyphs[k] != 0 || isControl(c.cps[k]));
        bidi = bidi || mayBeRightToLeft(c.cps[k]);
    }

    auto wtext = reinterpret_cast<const WCHAR*>(c.text.data());
    UINT32 units = UINT32(c.text.size());
    textAnalysis ta(c.text);
    hr = analyzer->AnalyzeScript(&ta, 0, units, &ta);
    if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot analyse a string: " + hresultText(hr));
    std::sort(ta.runs.begin(), ta.runs.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    ta.levels.assign(units, 0);
    if (bidi && FAILED(hr = analyzer->AnalyzeBidi(&ta, 0, units, &ta)))
        throw std::runtime_error("DirectWrite cannot analyse a string's directions: " + hresultText(hr));
    std::vector<UINT16> fontOfUnit(units, 0);
    if (!covered) {
        std::vector<UINT16> font = fontsFor(c, glyphs, ta);
        for (std::size_t k = 0; k < n; ++k) std::fill(&fontOfUnit[c.unit[k]], &fontOfUnit[c.unit[k + 1]], font[k]);
    }

    // Runs of one script, one level and one font, in logical order.
    struct piece {
        UINT32 start, length;
        const DWRITE_SCRIPT_ANALYSIS* sa;
        UINT8 level;
        UINT16 font;
        std::vector<shaped::glyph> glyphs; // x: the glyph's offset along the run's own direction
        std::vector<FLOAT> advances;
        double width = 0;
    };
    std::vector<piece> pieces;
    for (const auto& r : ta.runs) {
        if (r.start > units || r.length > units - r.start) continue;
        for (UINT32 u = r.start, end = r.start + r.length; u < end;) {
            UINT32 v = u + 1;
            while (v < end && ta.levels[v] == ta.levels[u] && fontOfUnit[v] == fontOfUnit[u]) ++v;
            pieces.push_back({u, v - u, &r.sa, ta.levels[u], fontOfUnit[u], {}, {}, 0});
            u = v;
        }
    }

    std::vector<UINT16> clusters, ids;
    std::vector<DWRITE_SHAPING_TEXT_PROPERTIES> textProps;
    std::vector<DWRITE_SHAPING_GLYPH_PROPERTIES> glyphProps;
    std::vector<DWRITE_GLYPH_OFFSET> offsets;
    for (piece& p : pieces) {
        const faceFont& font = fonts[p.font];
        BOOL rtl = p.level & 1;
        const WCHAR* part = wtext + p.start;
        clusters.resize(p.length);
        textProps.resize(p.length);
        UINT32 count = 0;
        // room for every character and some more; DirectWrite says when a run needs more
        for (UINT32 room = p.length * 3 / 2 + 16;; room *= 2) {
            ids.resize(room);
            glyphProps.resize(room);
            hr = analyzer->GetGlyphs(part, p.length, font.face.get(), FALSE, rtl, p.sa, textAnalysis::locale, nullptr,
                                     nullptr, nullptr, 0, room, clusters.data(), textProps.data(), ids.data(),
                                     glyphProps.data(), &count);
            if (hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) break;
        }
        if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot shape a string: " + hresultText(hr));
        p.advances.resize(count);
        offsets.resize(count);
        // advances unhinted (natural, in device pixels); the default features of the script
        hr = analyzer->GetGlyphPlacements(part, clusters.data(), textProps.data(), p.length, ids.data(),
                                          glyphProps.data(), count, font.face.get(), FLOAT(font.px), FALSE, rtl, p.sa,
                                          textAnalysis::locale, nullptr, nullptr, 0, p.advances.data(),
                                          offsets.data());
        if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot place glyphs: " + hresultText(hr));
        for (UINT32 i = 0; i < count; ++i) {
            p.glyphs.push_back({ids[i], p.font, offsets[i].advanceOffset, -double(offsets[i].ascenderOffset)});
            p.width += p.advances[i];
        }
    }

    // The pieces in the order they stand on the line, by the bidi algorithm's rule L2: from the
    // highest level down to the lowest odd one, each maximal sequence of pieces at that level or
    // above is reversed.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    UINT8 highest = 0, lowestOdd = UINT8_MAX;
    for (const piece& p : pieces) {
        highest = std::max(highest, p.level);
        if (p.level & 1) lowestOdd = std::min(lowestOdd, p.level);
    }
    for (int level = highest; level >= int(lowestOdd); --level)
        for (std::size_t i = 0; i < order.size();) {
            if (pieces[order[i]].level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < order.size() && pieces[order[j]].level >= level) ++j;
            std::reverse(order.begin() + i, order.begin() + j);
            i = j;
        }

    // Glyphs along the line. A right-to-left piece's glyphs come in logical order and are laid from
    // its right end leftwards, each advance taken before the glyph is placed; a positive advance
    // offset moves a glyph along the piece's direction.
    std::vector<std::size_t> byteOfUnit(units + 1, 0);
    for (std::size_t k = 0; k <= n; ++k) byteOfUnit[c.unit[k]] = c.byte[k];
    double pen = 0;
    for (std::size_t i : order) {
        const piece& p = pieces[i];
        bool rtl = p.level & 1;
        double at = rtl ? pen + p.width : pen;
        for (std::size_t g = 0; g < p.glyphs.size(); ++g) {
            shaped::glyph gl = p.glyphs[g];
            if (rtl) {
                at -= p.advances[g];
                gl.x = at - gl.x;
            } else {
                gl.x += at;
                at += p.advances[g];
            }
            out.glyphs.push_back(gl);
        }
        pen += p.width;

        // a run goes on while its font and direction stay the same
        textRun run{byteOfUnit[p.start], byteOfUnit[p.start + p.length], rtl, fonts[p.font].family};
        textRun* last = out.runs.empty() ? nullptr : &out.runs.back();
        if (last && last->rtl == run.rtl && last->font == run.font && (rtl ? run.to == last->from : last->to == run.from)) {
            last->from = std::min(last->from, run.from);
            last->to = std::max(last->to, run.to);
        } else {
            out.runs.push_back(std::move(run));
        }
    }
    out.width = pen;
    return out;
}

double measure(const textFace& f, std::string_view s) { return s.empty() ? 0 : f.shape(s).width; }

std::vector<textRun> textRuns(const textFace& f, std::string_view s) {
    if (s.empty()) return {};
    return f.shape(s).runs;
}

std::vector<std::size_t> lineBreaks(std::string_view s) {
    std::vector<std::size_t> out;
    if (s.empty()) return out;
    const writer& w = dwrite();
    if (!w.factory) throw std::runtime_error(w.error);
    com<IDWriteTextAnalyzer> analyzer;
    HRESULT hr = w.factory->CreateTextAnalyzer(analyzer.put());
    if (FAILED(hr)) throw std::runtime_error("cannot make DirectWrite's text analyser: " + hresultText(hr));
    characters c = charactersOf(s);
    textAnalysis ta(c.text);
    ta.breaks.resize(c.text.size());
    hr = analyzer->AnalyzeLineBreakpoints(&ta, 0, UINT32(c.text.size()), &ta);
    if (FAILED(hr)) throw std::runtime_error("DirectWrite cannot find a string's line breaks: " + hresultText(hr));
    // A break before a character's first unit: inside a surrogate pair is not asked about. Two
    // rules of Unicode's that Wine 8's analysis leaves out are applied here too (on Windows they
    // change nothing): nothing breaks after a zero-width joiner (LB8a), nor inside a pair of
    // regional indicators, paired from the first of a row (LB30a).
    auto regional = [&](std::size_t k) { return c.cps[k] >= 0x1F1E6 && c.cps[k] <= 0x1F1FF; };
    std::size_t row = 0; // regional indicators just before character k
    for (std::size_t k = 1; k + 1 < c.unit.size(); ++k) {
        row = regional(k - 1) ? row + 1 : 0;
        UINT8 before = ta.breaks[c.unit[k]].breakConditionBefore;
        bool kept = c.cps[k - 1] == 0x200D || (regional(k) && row % 2 == 1);
        if ((before == DWRITE_BREAK_CONDITION_CAN_BREAK || before == DWRITE_BREAK_CONDITION_MUST_BREAK) && !kept)
            out.push_back(c.byte[k]);
    }
    return out;
}

// A glyph is rendered once, four times as wide (each column a quarter pixel, with no origin of its
// own: Wine places a run's glyphs on whole pixels, whatever the origin), and each quarter-pixel
// position's mask sums the four columns that fall into each pixel there. The sum is the area the
// glyph covers in that pixel, as DirectWrite's own grey-scale rendering at that origin would give.
const glyphMask& textFace::mask(UINT16 font, UINT16 id, int quarter) const {
    std::uint64_t key = std::uint64_t(font) << 32 | std::uint64_t(id) << 2 | std::uint64_t(quarter);
    if (auto it = masks.find(key); it != masks.end()) return it->second;

    glyphMask& fine = fineMasks[std::uint32_t(font) << 16 | id];
    if (!fine.rendered) {
        fine.rendered = true;
        FLOAT advance = 0;
        DWRITE_GLYPH_OFFSET offset{};
        DWRITE_GLYPH_RUN run{fonts[font].face.get(), FLOAT(fonts[font].px), 1, &id, &advance, &offset, FALSE, 0};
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

// The layers of a colour glyph, found once: DirectWrite translates the glyph into runs of its
// layers, each in a colour of the font's first palette or in the text's own. A glyph without
// layers (DWRITE_E_NOCOLOR), or one DirectWrite cannot translate, is drawn as its outline.
const std::vector<colourLayer>& textFace::colourLayers(UINT16 font, UINT16 id) const {
    std::uint32_t key = std::uint32_t(font) << 16 | id;
    if (auto it = layers.find(key); it != layers.end()) return it->second;
    std::vector<colourLayer>& out = layers[key];
    FLOAT advance = 0;
    DWRITE_GLYPH_OFFSET offset{};
    IDWriteFontFace* face = fonts[font].face.get();
    DWRITE_GLYPH_RUN run{face, FLOAT(fonts[font].px), 1, &id, &advance, &offset, FALSE, 0};
    com<IDWriteColorGlyphRunEnumerator> runs;
    // IDWriteFactory4 declares a TranslateColorGlyphRun of its own, which hides this one
    IDWriteFactory2* factory = dwrite().factory;
    if (FAILED(factory->TranslateColorGlyphRun(0, 0, &run, nullptr, DWRITE_MEASURING_MODE_NATURAL, nullptr, 0,
                                               runs.put())))
        return out;
    for (;;) {
        BOOL more = FALSE;
        const DWRITE_COLOR_GLYPH_RUN* layer = nullptr;
        if (FAILED(runs->MoveNext(&more))) return out = {};
        if (!more) break;
        if (FAILED(runs->GetCurrentRun(&layer)) || !layer) return out = {};
        const DWRITE_GLYPH_RUN& g = layer->glyphRun;
        // a layer is a glyph of the same font, so its masks are that font's
        if (g.fontFace != face || (g.glyphCount && !g.glyphIndices)) return out = {};
        auto channel = [](FLOAT v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        colour c{channel(layer->runColor.r), channel(layer->runColor.g), channel(layer->runColor.b),
                 channel(layer->runColor.a)};
        double x = layer->baselineOriginX;
        for (UINT32 i = 0; i < g.glyphCount; ++i) {
            double dx = g.glyphOffsets ? g.glyphOffsets[i].advanceOffset : 0;
            double dy = g.glyphOffsets ? -double(g.glyphOffsets[i].ascenderOffset) : 0;
            out.push_back({g.glyphIndices[i], x + dx, layer->baselineOriginY + dy, layer->paletteIndex == 0xFFFF, c});
            x += g.glyphAdvances ? g.glyphAdvances[i] : 0;
        }
    }
    return out;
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
    // one glyph's mask with its pen at (gx, gy) on the baseline
    auto draw = [&](UINT16 font, UINT16 id, double gx, double gy, colour in) {
        // the pen to the nearest quarter pixel across, the baseline to the nearest whole pixel
        double qx = std::round(gx * 4), ry = std::round(gy);
        if (!(std::abs(qx) < 1e9 && std::abs(ry) < 1e9)) return; // nowhere near the image
        long long q = (long long)qx, ix = q >= 0 ? q / 4 : -((-q + 3) / 4);
        const glyphMask& m = f.mask(font, id, int(q - ix * 4));
        if (m.w) p->blendMask(m, int(ix) + m.left, int(ry) + m.top, in);
    };
    for (const auto& g : run.glyphs) {
        if (f.fonts[g.font].colour) {
            // a colour glyph is its layers, bottom up, each in its colour with the text's alpha
            const std::vector<colourLayer>& layers = f.colourLayers(g.font, g.id);
            for (const colourLayer& l : layers) {
                colour lc = l.own ? c : colour{l.c.r, l.c.g, l.c.b, std::uint8_t((l.c.a * c.a + 127) / 255)};
                draw(g.font, l.id, x + g.x + l.dx, base + g.y + l.dy, lc);
            }
            if (!layers.empty()) continue;
        }
        draw(g.font, g.id, x + g.x, base + g.y, c);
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
