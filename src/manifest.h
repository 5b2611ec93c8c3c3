// The game manifest and the catalogue: records, their JSON decoding, and the values derived from them.
// Decoding is lenient where the formats promise it (key case, unknown keys, null) and strict on types:
// a value of the wrong JSON type is an error that names the field.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"
#include "error.h"

namespace ostrin {

struct source {
    std::string Repo; // owner/name
    std::string Ref;  // branch, tag or commit
    std::string Dir;  // folder under the build root

    template <class F> void visit(F&& f) { f("repo", Repo), f("ref", Ref), f("dir", Dir); }
};

struct choice {
    std::string ID;
    std::string Label;
    std::string Note;

    template <class F> void visit(F&& f) { f("id", ID), f("label", Label), f("note", Note); }
};

struct gameInfo {
    std::string Name;
    std::vector<std::string> Files;    // each: alternatives separated by "|"
    std::string Steam;                 // folder under steamapps/common; empty: not on Steam
    std::vector<std::string> Registry; // HKLM\key\value or HKCU\key\value
    std::string Get;                   // where to obtain the game

    template <class F> void visit(F&& f) {
        f("name", Name), f("files", Files), f("steam", Steam), f("registry", Registry), f("get", Get);
    }
};

struct manifest {
    std::string Title;
    std::string Repo;
    std::string Accent;
    std::map<std::string, std::string> Note; // system name -> paragraph
    gameInfo Game;
    std::vector<source> Sources;
    std::map<std::string, std::vector<std::string>> Setup; // system name -> program and arguments
    std::string Play;
    std::vector<choice> Choices;

    template <class F> void visit(F&& f) {
        f("title", Title), f("repo", Repo), f("accent", Accent), f("note", Note), f("game", Game);
        f("sources", Sources), f("setup", Setup), f("play", Play), f("choices", Choices);
    }

    // The repository's short name: what follows the last "/" once trailing ones are gone; "." for none.
    std::string name() const;
    // The ids of the choices whose id is in ticked, in the manifest's order; unknown ids are dropped.
    std::vector<std::string> picked(const std::vector<std::string>& ticked) const;
    // When this system has no setup and others do, what the start screen says from the start:
    // "This port builds on Windows only." (the systems that have one, by name); empty otherwise.
    std::string buildsElsewhere() const;

    // Game detection (detect.cpp). isGame: the folder is not empty text and holds a file for every
    // entry of game.files. filesText: the phrase naming those files ("A.exe or B.exe and data/x").
    // findGame: the first folder that registry entries, then Steam libraries, lead to and that
    // isGame accepts, with "Found on this computer" or "Found in your Steam library"; two empty
    // texts when none.
    bool isGame(const std::string& folder) const;
    std::string filesText() const;
    std::pair<std::string, std::string> findGame() const;
};

struct entry {
    std::string Repo;
    std::string Title;
    std::string Platform;

    template <class F> void visit(F&& f) { f("repo", Repo), f("title", Title), f("platform", Platform); }
};

Result<manifest> loadManifest(std::string_view bytes);
// Decodes the catalogue compiled into the program.
Result<std::vector<entry>> loadCatalog();
Result<std::vector<entry>> decodeCatalog(std::string_view bytes);

// The short name of an owner/name repository (the rule of manifest::name).
std::string repoName(std::string_view repo);

// The value under the running system's name, else under "default", else the empty value.
template <class T> T perOS(const std::map<std::string, T>& m);

// The colour of "#rrggbb" (the hash optional, fewer digits fill from the right, bits above 24 ignored);
// nothing when the text is not a hexadecimal number below 2^32.
std::optional<colour> parseAccent(std::string_view text);

} // namespace ostrin

#include "build.h"

template <class T> T ostrin::perOS(const std::map<std::string, T>& m) {
    if (auto it = m.find(std::string(osName)); it != m.end()) return it->second;
    if (auto it = m.find("default"); it != m.end()) return it->second;
    return T{};
}
