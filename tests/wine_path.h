// How Wine spells a path of the host: its root is drive Z:. The build runs on Linux, so the paths
// it compiles into the Windows tests are Linux ones, and the Linux tests hand paths to programs
// running under Wine.
#pragma once
#include <algorithm>
#include <string>

// A host path as Windows programs under Wine see it; a path that is already a Windows one (or
// relative) stays as it is.
inline std::string winePath(std::string p) {
    if (p.empty() || p[0] != '/') return p;
    std::ranges::replace(p, '/', '\\');
    return "Z:" + p;
}
