#include <gtest/gtest.h>

#include <cstdio>

#include "build.h"
#include "ui/canvas.h"
#include "ui/canvas_windows.h"

using namespace ostrin;

TEST(Probe, Runs) {
    auto reg = *newFontSource(fontData(0)), bold = *newFontSource(fontData(1));
    auto f = newTextFace(*reg, 20), b = newTextFace(*bold, 20);
    for (const char* s : {"Hello", "Hello 日本語 world", "한국어", "abc שלום עולם def", "abc مرحبا 123 def",
                          "नमस्ते", "ไทย", "e\xcc\x81", "日\xcc\x81x", "a😀b", "\xff\xfe", "a\tb", "שלום 123 abc"}) {
        auto runs = textRuns(*f, s);
        std::printf("%-30s w=%.2f bw=%.2f:", s, measure(*f, s), measure(*b, s));
        for (auto& r : runs) std::printf(" [%zu,%zu %s '%s']", r.from, r.to, r.rtl ? "rtl" : "ltr", r.font.c_str());
        auto rb = textRuns(*b, s);
        for (auto& r : rb) std::printf(" B'%s'", r.font.c_str());
        std::printf("\n");
        canvas c(400, 40);
        c.text(*f, s, 2, 2, {255, 255, 255, 255});
    }
    for (const char* s : {"Hello world", "日本語のテキスト", "a-b c", "a\nb", "😀😀"}) {
        auto br = lineBreaks(s);
        std::printf("%s:", s);
        for (auto i : br) std::printf(" %zu", i);
        std::printf("\n");
    }
}
