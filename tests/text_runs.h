// The text tests' way of showing a layout's runs in a failure: "[0,6 ''] [6,18 'Noto Sans CJK JP']".
#pragma once
#include <string>
#include <vector>

#include "ui/canvas.h"

inline std::string show(const std::vector<ostrin::textRun>& rs) {
    std::string out;
    for (const auto& r : rs)
        out += "[" + std::to_string(r.from) + "," + std::to_string(r.to) + (r.rtl ? " rtl" : "") + " '" + r.font +
               "'] ";
    return out;
}
