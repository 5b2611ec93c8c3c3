// The per-game saved state: where the build goes, where the game is, what was ticked and what was
// built last. One small JSON file per game in the launcher's configuration folder, written whole
// and replaced atomically; reading it never fails loudly.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace ostrin {

struct state {
    std::string Root;                               // the build root: each port gets a folder under it
    std::string Game;                               // the installed game's folder
    std::string Built;                              // revision of the last successful build; empty: never built
    std::optional<std::vector<std::string>> Picked; // ticked choices; none: never filled
    bool Unfinished = false; // a build started and never ended in this program (closed under it, or a crash)

    template <class F> void visit(F&& f) {
        f("root", Root), f("game", Game), f("built", Built), f("picked", Picked), f("unfinished", Unfinished);
    }
};

// The default build root: home/recomp, or the relative "recomp" without a home.
std::string defaultRoot();

// The state file of a repository's short name: the configuration folder's ostrin-launcher folder
// (the home folder, then the working folder, taking its place when unknown).
std::string statePath(const std::string& name);

// Decodes a state file's text into st: fields of the right type are taken, the others keep their
// value; text that is not JSON changes nothing. True when it was JSON with every type right.
bool decodeState(std::string_view text, state& st);

// The exact bytes of the file: keys in order, two-space indent, no final line feed, <>& escaped;
// "unfinished" only when true, so files of a build that ended read as they always have.
std::string encodeState(const state& st);

// Whether the state file of repo (owner/name) records a successful build. No fallback folder.
bool built(const std::string& repo);

} // namespace ostrin
