// The window's description for Windows screen readers through MSAA (Microsoft Active
// Accessibility): the client area answers WM_GETOBJECT with an IAccessible whose children are the
// scene's nodes, and each scene's events reach readers as WinEvents. Every call runs on the window's
// thread: COM brings a reader's calls there through the window's message loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/access.h"

namespace ostrin {

class msaaBridge final : public access::bridge {
public:
    // For the window hwnd (an HWND); act queues a reader's request for the frame loop's next tick.
    // Makes the thread a COM single-threaded apartment for the bridge's life.
    msaaBridge(void* hwnd, std::function<void(access::action)> act);
    ~msaaBridge() override; // disconnects, as detach() does
    msaaBridge(const msaaBridge&) = delete;
    msaaBridge& operator=(const msaaBridge&) = delete;

    void show(const access::scene& now, const std::vector<access::event>& events, double scale) override;

    // WM_GETOBJECT's answer for its wParam and lParam: the client area's object for OBJID_CLIENT;
    // nothing for any other id (the window procedure hands those to DefWindowProc) or once detached.
    std::optional<std::intptr_t> getObject(std::uintptr_t wParam, std::intptr_t lParam);
    // The window gained or lost the keyboard focus: focus events are raised only while it has it.
    void focus(bool has);
    // A new scale (device pixels per logical one) with the same scene: where the nodes are on screen.
    void scaled(double scale);
    // At WM_DESTROY: every object handed out is cut from its clients, and answers that it is gone to
    // whoever still holds it in this process.
    void detach();

    struct core;

private:
    std::shared_ptr<core> c;
};

} // namespace ostrin
