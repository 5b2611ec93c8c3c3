// The game controllers on Windows, read through XInput for the window layer once a frame pass.
// XInput is loaded when first needed (xinput1_4.dll, else xinput9_1_0.dll, both Windows' own), so
// the program needs no import of it and runs where neither is present, with no controllers. A
// connected slot is read every pass; an empty one once a second, as Microsoft advises, since
// asking an empty slot costs far more than a connected one. Declared without windows.h; defined in
// pads_windows.cpp.
#pragma once
#include <array>
#include <chrono>

#include "platform/pad.h"

struct HINSTANCE__;   // HMODULE
struct _XINPUT_STATE; // <xinput.h>

namespace ostrin {

class xinputPads {
public:
    using clock = std::chrono::steady_clock;
    // XInputGetState's type (DWORD is unsigned long, WINAPI __stdcall): 0 (ERROR_SUCCESS) with the
    // state written, ERROR_DEVICE_NOT_CONNECTED for an empty slot.
    using getStateFn = unsigned long(__stdcall*)(unsigned long user, _XINPUT_STATE* state);
    static constexpr auto emptyLook = std::chrono::seconds(1);
    // What every xinputPads made without a reader of its own reads with, when set: a test's
    // stand-in for XInputGetState, read by the window layer's own polling.
    static inline getStateFn standIn = nullptr;

    // get: what reads a slot; null: standIn, else XInput's own, loaded at the first read.
    explicit xinputPads(getStateFn get = nullptr);
    ~xinputPads();
    xinputPads(const xinputPads&) = delete;
    xinputPads& operator=(const xinputPads&) = delete;

    // The controllers in slots 0 to 3 together, as read at now. Nothing held where XInput is missing.
    padState read(clock::time_point now);

private:
    getStateFn get;
    bool loaded = false;                         // the library was looked for
    HINSTANCE__* lib = nullptr;                  // XInput's library, when loaded here
    std::array<bool, 4> connected{};             // the slot answered at its last read
    std::array<clock::time_point, 4> nextLook{}; // an empty slot's next read
};

} // namespace ostrin
