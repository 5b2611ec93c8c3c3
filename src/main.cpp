// The entry point: options, the launcher log's start line, the application record, the window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "build.h"
#include "fatal.h"
#include "instance.h"
#include "net/fetch.h"
#include "options.h"
#include "platform/env.h"
#include "platform/window.h"

using namespace ostrin;

int main(int argc, char** argv) {
    if (crashBoxChild()) return 1;

    auto opts = parseOptions(commandLine(argc, argv), all == "true");
    if (!opts) {
        std::fputs(opts.error().text.c_str(), stderr);
        return opts.error().status;
    }

    installCrashHandler();
    guard([&] {
        note("start " + std::string(argv[0]) + " " + std::string(version) + " (" + std::string(commit) + ")");

        auto made = newApp(opts->all);
        if (!made) fatal(made.error());
        // Never freed: the record lives until the process ends, because background tasks (a build
        // winding down after the close killed its setup, a folder dialog, a pick, the release check)
        // may still use its lock and lists after the loop has returned.
        App& a = *made->release();
        a.shots = opts->shots;
        // A second start of the same program brings the first one's window forward and ends here,
        // before it builds or opens anything. Pictures are taken whatever runs.
        if (a.shots.empty() && !firstInstance(ownInstanceKey(opts->all), a)) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        // before the window exists; nothing happens without a valid game folder
        if (opts->build) a.build();

        // Is there a newer release of this launcher? Not for local builds, screenshots or the catalogue.
        if (version.starts_with("v") && a.shots.empty() && !a.games)
            task([&a, repo = a.m.Repo] {
                auto found = latest(repo, std::string(version));
                if (!found) {
                    note("release check: " + found.error().text);
                    return;
                }
                std::lock_guard lock(a.mu);
                a.newTag = found->first, a.newURL = found->second;
                a.changed();
            });

        // what a crash during a download left behind, off the way of the window's start
        task(removeStaleDownloads);

        if (!a.games) a.title = a.m.Title + " — ostrin installer " + std::string(version);

        if (auto run = runWindow(a); !run) fatal(run.error());
    });
    // Background tasks may still be running; end the process without destroying what they use.
    leaving(); // a download's temporary archive, for one
    std::fflush(nullptr);
    std::_Exit(0);
}
