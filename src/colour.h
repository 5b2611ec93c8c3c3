// An opaque-or-not colour as four bytes, and the palette constructor.
#pragma once
#include <cstdint>

namespace ostrin {

struct colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const colour&) const = default;
};

// 0xRRGGBB, opaque
constexpr colour rgb(std::uint32_t v) { return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255}; }

inline constexpr colour defaultAccent = rgb(0xd0342c);

} // namespace ostrin
