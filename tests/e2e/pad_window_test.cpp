// A game controller through the SDL window's own input path: a virtual controller of SDL's, read by
// runWindow in this process under a private Xvfb, moves the focus, presses and goes back, and does
// nothing while the window is in the background.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <thread>

#include "app.h"
#include "platform/window.h"
#include "session.h"
#include "ui/canvas.h"

using namespace ostrin;
using namespace std::chrono_literals;

TEST(PadWindow, MovesPressesAndGoesBackOnlyWithTheFocus) {
    // the test's thread and the window's each talk to the X server, on connections of their own
    ASSERT_TRUE(XInitThreads());
    testing_x::session x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    // A controller with every button and axis of SDL's game-controller layout, in its order: SDL
    // maps a virtual one of this type to that layout itself.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX, desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1, desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_TRUE(pad) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(index));

    App a;
    for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
    a.title = "Pad test";
    a.m.Title = "Brackmoor";
    a.m.Game.Name = "Brackmoor";
    a.m.Game.Files = {"Game.exe"};
    a.m.Choices = {{"a", "Alpha", ""}, {"b", "Beta", ""}, {"c", "Gamma", ""}};
    a.scr = scChoose;

    std::thread player([&] {
        Window w = x.find("Pad test");
        if (!w) return;
        auto press = [&](SDL_GameControllerButton b) {
            SDL_JoystickSetVirtualButton(pad, b, 1);
            std::this_thread::sleep_for(150ms);
            SDL_JoystickSetVirtualButton(pad, b, 0);
            std::this_thread::sleep_for(150ms);
        };
        auto focus = [&](Window on) {
            x.focus(on);
            std::this_thread::sleep_for(300ms);
        };
        focus(w);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN); // Tab: the first choice
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN); // the second
        press(SDL_CONTROLLER_BUTTON_A);         // ticked
        // in the background: no Tab to Back, no press of it
        focus(0);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_A);
        focus(w);
        // the stick: pushed right once, a Tab to the third choice, which A ticks
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 30000);
        std::this_thread::sleep_for(150ms);
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
        std::this_thread::sleep_for(150ms);
        press(SDL_CONTROLLER_BUTTON_A);
        press(SDL_CONTROLLER_BUTTON_B); // Escape: Back
        x.requestClose(w);
    });
    auto ran = runWindow(a);
    player.join();
    EXPECT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(a.st.Picked, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(a.scr, scStart);

    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
