// What the runner's tests share on every system: a guard that kills a started program the test has
// not let go of in time, so a failing test cannot hang the suite, and reading a program's output
// to the end of its stream.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "term/term.h"

namespace termtest {

// Kills the program if the test has not let it go within the time limit.
class Guard {
public:
    explicit Guard(term::Proc& p, std::chrono::seconds limit = std::chrono::seconds(30))
        : t([this, &p, limit] {
              std::unique_lock lock(mu);
              if (!cv.wait_for(lock, limit, [this] { return done; })) {
                  ADD_FAILURE() << "the program was still running after the time limit; killed";
                  p.Kill();
              }
          }) {}
    ~Guard() {
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
        t.join();
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread t;
};

// Everything the program prints, up to the end of the stream.
inline std::string readAll(term::Proc& p) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = p.Read(buf);
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

} // namespace termtest
