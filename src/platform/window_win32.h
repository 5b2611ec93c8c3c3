// What the Win32 window shares with the single-instance look-up (instance_windows.cpp): the class
// a second start looks for, the property holding the key, and the message that brings it forward.
#pragma once

namespace ostrin {

inline constexpr wchar_t windowClassName[] = L"ostrin-launcher";
// A window property holding App::instance, set while the window lives.
inline constexpr wchar_t instanceProperty[] = L"ostrin-launcher-instance";
// The registered message asking the window to come to the front (RegisterWindowMessageW).
unsigned raiseMessage();

} // namespace ostrin
