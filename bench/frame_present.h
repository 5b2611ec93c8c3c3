// How bench/frame presents a frame the way the window does, on each system: through SDL's software
// renderer on its offscreen video driver on Linux (frame_present_posix.cpp). On Windows there is
// none (frame_present_windows.cpp): the window presents with GDI, which Wine's null display driver
// discards, so a figure taken there would say nothing about a real screen.
#pragma once
#include <memory>
#include <string>

class presenter {
public:
    virtual ~presenter() = default;
    // Uploads rows [first, last) of the image (premultiplied ARGB32, stride bytes a row) and presents
    // them.
    virtual void show(const unsigned char* px, int stride, int first, int last) = 0;
};

// Sets presenting up for the program; an error text when it cannot, empty when it can or when this
// system has no presenter.
std::string startPresenting();
void stopPresenting();
// A presenter for images of w × h device pixels; null when this system has none.
std::unique_ptr<presenter> newPresenter(int w, int h);
