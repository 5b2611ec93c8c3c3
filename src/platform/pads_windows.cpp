// XInput's controllers as one padState: the library found at run time, the empty slots read
// rarely, XInput's numbers taken to padState's ranges.
#include <windows.h>
#include <xinput.h>

#include <algorithm>

#include "platform/pads.h"

namespace ostrin {

xinputPads::xinputPads(getStateFn get) : get(get ? get : standIn), loaded(this->get != nullptr) {}

xinputPads::~xinputPads() {
    if (lib) FreeLibrary(lib);
}

namespace {

// XInput's padState. Its sticks run -32768 to 32767, upwards positive; its triggers 0 to 255.
padState fromXInput(const XINPUT_GAMEPAD& g) {
    auto held = [&](WORD b) { return (g.wButtons & b) != 0; };
    auto axis = [](SHORT v) { return std::max(-1.0, v / 32767.0); };
    padState s;
    s.a = held(XINPUT_GAMEPAD_A), s.b = held(XINPUT_GAMEPAD_B);
    s.up = held(XINPUT_GAMEPAD_DPAD_UP), s.down = held(XINPUT_GAMEPAD_DPAD_DOWN);
    s.left = held(XINPUT_GAMEPAD_DPAD_LEFT), s.right = held(XINPUT_GAMEPAD_DPAD_RIGHT);
    s.lb = held(XINPUT_GAMEPAD_LEFT_SHOULDER), s.rb = held(XINPUT_GAMEPAD_RIGHT_SHOULDER);
    s.x = axis(g.sThumbLX), s.y = -axis(g.sThumbLY);
    s.lt = g.bLeftTrigger / 255.0, s.rt = g.bRightTrigger / 255.0;
    return s;
}

} // namespace

padState xinputPads::read(clock::time_point now) {
    if (!loaded) {
        loaded = true;
        // From the system folder only, never the program's or the current one, where a planted
        // copy would be loaded in its place. xinput1_4 comes with Windows 8 and later;
        // xinput9_1_0 with Vista and later, reading the same controllers.
        for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll"})
            if ((lib = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))) break;
        if (lib) get = reinterpret_cast<getStateFn>(reinterpret_cast<void*>(GetProcAddress(lib, "XInputGetState")));
    }
    padState all;
    if (!get) return all;
    for (DWORD user = 0; user < 4; ++user) {
        if (!connected[user] && now < nextLook[user]) continue;
        XINPUT_STATE st{};
        DWORD r = get(user, &st);
        connected[user] = r == ERROR_SUCCESS;
        // ERROR_DEVICE_NOT_CONNECTED, or any other failure: looked at again in a second
        if (!connected[user]) {
            nextLook[user] = now + emptyLook;
            continue;
        }
        all |= fromXInput(st.Gamepad);
    }
    return all;
}

} // namespace ostrin
