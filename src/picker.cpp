// The all-games mode: showing the catalogue and making a picked game current. A pick fetches the
// game's newest release on a background task; only the latest pick's answer is applied, on the
// frame loop, so picks can overlap freely.
#include "picker.h"

#include <algorithm>

#include "app.h"
#include "build.h"
#include "fatal.h"
#include "net/fetch.h"
#include "state.h"

namespace ostrin {

std::vector<std::string> platforms(const std::vector<entry>& entries) {
    std::vector<std::pair<std::string, int>> counts;
    for (const entry& e : entries) {
        auto it = std::ranges::find(counts, e.Platform, &std::pair<std::string, int>::first);
        if (it == counts.end())
            counts.push_back({e.Platform, 1});
        else
            ++it->second;
    }
    std::ranges::stable_sort(counts, std::greater{}, &std::pair<std::string, int>::second);
    std::vector<std::string> out;
    for (auto& c : counts) out.push_back(std::move(c.first));
    return out;
}

void App::toPicker() {
    m = manifest{};
    scr = scPick;
    msg.clear();
    accent = defaultAccent;
    title = "Ostrin launcher " + std::string(version);
    // each state file is read here once, never per frame
    isBuilt.clear();
    for (const entry& e : *games) isBuilt.push_back(built(e.Repo));
}

void App::pick(const entry& e) {
    int n = ++picking;
    msg = "Getting " + e.Title + "…";
    task([this, e, n] {
        releaseInfo r = release(e.Repo);
        ui([this, e, n, r = std::move(r)]() mutable {
            if (picking != n) return; // the player picked again meanwhile
            if (r.err) {
                // the network's failure in words on the screen; the client's own text in the log
                note("couldn't get " + e.Repo + ": " + r.err->text);
                std::string words = netWords(*r.err);
                msg = "Couldn't get " + e.Title + ": " +
                      (words.empty() ? r.err->text : words + ". Check the internet connection.");
                return;
            }
            commit = r.tag;
            msg.clear();
            std::string t = r.m.Title;
            load(std::move(r.m));
            title = t + " — ostrin launcher " + std::string(version);
        });
    });
}

} // namespace ostrin
