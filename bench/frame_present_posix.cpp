// bench/frame's presenter on Linux: a streaming texture of SDL's software renderer on the offscreen
// video driver, copied rather than blended (the image is opaque), as the SDL window presents.
#include "frame_present.h"

#include <SDL.h>

#include <cstdlib>

namespace {

// The free function is part of the type, so the deleter holds no state.
template <class T, void (*Free)(T*)> struct sdlFree {
    void operator()(T* p) const { Free(p); }
};

class sdlPresenter final : public presenter {
public:
    sdlPresenter(int w, int h) : w(w) {
        win.reset(SDL_CreateWindow("bench", 0, 0, w, h, 0));
        ren.reset(SDL_CreateRenderer(win.get(), -1, 0));
        tex.reset(SDL_CreateTexture(ren.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
        SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    }
    void show(const unsigned char* px, int stride, int first, int last) override {
        SDL_Rect rows{0, first, w, last - first};
        // px points at row 0 of the image, so the source is moved on to match the rectangle: rows
        // [10, 30) give y = 10, height 20, read from px + 10 * stride.
        SDL_UpdateTexture(tex.get(), &rows, px + std::size_t(first) * stride, stride);
        SDL_RenderCopy(ren.get(), tex.get(), &rows, &rows);
        SDL_RenderPresent(ren.get());
    }

private:
    int w;
    // Members are destroyed in reverse order, so the texture goes before its renderer and the
    // renderer before its window.
    std::unique_ptr<SDL_Window, sdlFree<SDL_Window, SDL_DestroyWindow>> win;
    std::unique_ptr<SDL_Renderer, sdlFree<SDL_Renderer, SDL_DestroyRenderer>> ren;
    std::unique_ptr<SDL_Texture, sdlFree<SDL_Texture, SDL_DestroyTexture>> tex;
};

} // namespace

std::string startPresenting() {
    // Must come before SDL_Init, which picks the video driver; the 1 overrides a value already
    // set.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("SDL: ") + SDL_GetError();
    return "";
}

// Presenters must be destroyed before this, as their deleters call SDL.
void stopPresenting() { SDL_Quit(); }

std::unique_ptr<presenter> newPresenter(int w, int h) { return std::make_unique<sdlPresenter>(w, h); }
