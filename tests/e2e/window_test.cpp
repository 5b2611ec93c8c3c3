// The real program in a real X window: it opens with the right title and size, paints the
// background, and closes cleanly on a close request; an error box shows and ends with status 1.
// Each test starts its own Xvfb (tests/e2e/session.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "session.h"

namespace fs = std::filesystem;
using testing_child::child;
using testing_child::readFile;

namespace {

struct X : ::testing::Test {
    testing_x::session x;
    fs::path dir = fs::temp_directory_path() / ("ostrin-e2e-" + std::to_string(getpid()));

    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::map<std::string, std::optional<std::string>> env() {
        return {{"DISPLAY", x.display}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
};

} // namespace

TEST_F(X, OpensPaintsAndClosesCleanly) {
    child app({LAUNCHER}, env(), (dir / "stderr").string());
    Window w = x.find("Brackmoor — ostrin installer dev");
    ASSERT_TRUE(w) << "no window; stderr: " << app.err();

    // the frame loop has drawn: the background colour in the left margin below the header
    testing_x::picture p;
    for (int i = 0; i < 100 && p.at(18, 290) != 0x10131a; ++i, usleep(50000)) p = x.grab(w);
    EXPECT_EQ(p.w, 900);
    EXPECT_EQ(p.h, 580);
    EXPECT_EQ(p.at(18, 290), 0x10131au);

    x.requestClose(w);
    EXPECT_EQ(app.wait(), 0) << app.err();
    std::string log = readFile(dir / "cfg/ostrin-launcher/launcher.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(^\S+ start \S*ostrin-launcher dev \(\)\n$)"))) << log;
}

// The error box of the fatal end: its caption and, once dismissed, exit status 1. A fatal signal
// shows it from a fresh copy of the program.
TEST_F(X, ErrorBoxThenStatusOne) {
    for (const char* mode : {"fatal", "task-segv"}) {
        child p({FAULT_HELPER, mode}, env());
        Window box = x.find("ostrin installer");
        ASSERT_TRUE(box) << mode;
        EXPECT_TRUE(p.running()) << mode << ": the process waits for the box";
        x.requestClose(box);
        EXPECT_EQ(p.wait(), 1) << mode;
    }
}
