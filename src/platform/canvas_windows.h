// What only the Windows canvas offers: the choice of the fonts a face falls back to, for tests.
// Under Wine the system's fallback maps no emoji, so a test maps them itself to see them drawn from
// the font it names.
#pragma once
#include <string>
#include <vector>

namespace ostrin {

// The characters first to last, drawn from a font of the first of the system's families that
// exists, its em size scale times the face's.
struct fontMapping {
    char32_t first, last;
    std::vector<std::string> families;
    float scale = 1;
};
// From now on a character a face's own font lacks is looked up in these mappings, in order, and
// then, when withSystem, in the system's fallback; useFontMappings({}) restores the system's alone.
// Choices faces have already made stay theirs.
void useFontMappings(const std::vector<fontMapping>& mappings, bool withSystem = true);

} // namespace ostrin
