// bench/frame on Windows presents nothing (see frame_present.h): it measures the drawing alone.
#include "frame_present.h"

std::string startPresenting() { return ""; }
void stopPresenting() {}
std::unique_ptr<presenter> newPresenter(int, int) { return nullptr; }
