// readPNG with WIC's PNG decoder, converted to plain (not premultiplied) 8-bit BGRA.
#include "png_read.h"

#include <windows.h>

#include <wincodec.h>

#include "paths.h"
#include "platform/winsys.h"

namespace {

// Owns one COM reference and releases it at the end of its scope. put() hands out the bare address
// without releasing what is there, so a holder is to be filled only once.
template <class T> struct released {
    T* p = nullptr;
    ~released() {
        if (p) p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

} // namespace

std::optional<pngImage> readPNG(const std::string& path) {
    // Declared before the holders so that it is destroyed after them, once their interfaces are
    // released.
    ostrin::win::ComScope apartment;
    released<IWICImagingFactory> wic;
    released<IWICBitmapDecoder> dec;
    released<IWICBitmapFrameDecode> frame;
    released<IWICFormatConverter> conv;
    std::filesystem::path file = ostrin::toPath(path);
    GUID container{};
    UINT w = 0, h = 0;
    // Each step uses what an earlier one filled in, so the chain must stop at the first failure.
    // The container check turns away other formats WIC can decode, such as JPEG.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(wic.put()))) ||
        FAILED(wic->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                              dec.put())) ||
        FAILED(dec->GetContainerFormat(&container)) || container != GUID_ContainerFormatPng ||
        FAILED(dec->GetFrame(0, frame.put())) || FAILED(wic->CreateFormatConverter(conv.put())) ||
        FAILED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom)) ||
        FAILED(conv->GetSize(&w, &h)))
        return std::nullopt;
    // Rows are packed at w * 4 bytes without padding, so one flat loop can walk the whole picture.
    std::vector<BYTE> bgra(std::size_t(w) * h * 4);
    if (FAILED(conv->CopyPixels(nullptr, w * 4, UINT(bgra.size()), bgra.data()))) return std::nullopt;
    pngImage img;
    img.w = int(w), img.h = int(h);
    // Bytes 10, 20, 30, 255 in BGRA order become {30, 20, 10, 255}.
    for (std::size_t i = 0; i < bgra.size(); i += 4) img.px.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
    return img;
}
