// The registry, where game installers record their folders; detect.cpp reads it.
#pragma once
#include <string>

namespace ostrin {

// The string data of a registry value written "HKLM\key\path\value" or "HKCU\..." (a trailing
// backslash: the key's default value); empty text when it cannot be read for any reason, and
// always on systems without a registry.
std::string regValue(const std::string& path);

} // namespace ostrin
