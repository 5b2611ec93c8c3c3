// A small program for the fault tests: it makes the fault named by its argument happen inside a
// guarded scope, so a test can watch the log, the standard error and the exit status.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "fatal.h"

using namespace ostrin;

int main(int argc, char** argv) {
    if (crashBoxChild()) return 1;
    installCrashHandler();
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "task-throw")
        task([] { throw std::runtime_error("boom in a task"); });
    else if (mode == "task-segv")
        task([] {
            // not null, so that the undefined-behaviour checker leaves the fault to the signal
            volatile int* volatile p = reinterpret_cast<volatile int*>(std::uintptr_t(8));
            *p = 1;
        });
    else if (mode == "task-abort")
        task([] { std::abort(); });
    else if (mode == "main-throw")
        guard([] { throw std::logic_error("boom at start"); });
    else if (mode == "fatal")
        fatal(Error("no way on"));
    else
        return 3;
    // the task's fault ends the process long before this
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}
