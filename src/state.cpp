// The saved state, and making a manifest the current game (App::load).
#include "state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app.h"
#include "decode.h"
#include "fatal.h"
#include "files.h"
#include "paths.h"
#include "platform/env.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

std::string defaultRoot() {
    std::string home = homeDir();
    return home.empty() ? "recomp" : fromPath(toPath(home) / "recomp");
}

// Without a configuration folder the home folder is the base; without either, base stays empty and
// the path is relative to the current folder.
std::string statePath(const std::string& name) {
    fs::path base;
    if (auto cfg = configDir())
        base = *cfg;
    else if (std::string home = homeDir(); !home.empty())
        base = toPath(home);
    return fromPath(base / "ostrin-launcher" / toPath(name + ".json"));
}

// Text that does not parse returns false before st is touched. Callers fill in their defaults
// first and decode over them.
bool decodeState(std::string_view text, state& st) {
    auto j = decoding::parse(text);
    if (!j) return false;
    decoding::decoder d;
    d.decode(*j, st, "");
    return !d.err;
}

namespace {

// A file that cannot be opened reads as empty text, so a missing state file is not reported as an
// error here.
std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// JSON text, with <, > and & also escaped so the file is safe to embed anywhere, and the line and
// paragraph separators too; bytes that are not UTF-8 become U+FFFD.
void quote(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        char u[8];
        switch (r.cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (r.len == 0) {
                out += "\\ufffd";
            } else if (r.cp < 0x20 || r.cp == '<' || r.cp == '>' || r.cp == '&' || r.cp == 0x2028 || r.cp == 0x2029) {
                std::snprintf(u, sizeof u, "\\u%04x", unsigned(r.cp));
                out += u;
            } else {
                out.append(s.substr(i, r.len));
            }
        }
        i += r.len ? r.len : 1;
    }
    out += '"';
}

} // namespace

std::string encodeState(const state& st) {
    std::string out = "{\n";
    auto key = [&](const char* k) { out += "  \"" + std::string(k) + "\": "; };
    // A folder whose name is not UTF-8 (possible on Linux) cannot be written as JSON text without
    // changing it; null leaves the next start to its default or to detection, never to a wrong path.
    auto folder = [&](const std::string& p) { isUtf8(p) ? quote(out, p) : void(out += "null"); };
    key("root"), folder(st.Root), out += ",\n";
    key("game"), folder(st.Game), out += ",\n";
    key("built"), quote(out, st.Built), out += ",\n";
    key("picked");
    // An absent list is written as null and an empty one as [], so the file keeps the two apart.
    if (!st.Picked) {
        out += "null";
    } else if (st.Picked->empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < st.Picked->size(); ++i) {
            out += "    ";
            quote(out, (*st.Picked)[i]);
            out += i + 1 < st.Picked->size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    // Written only when set. The comma comes first because the value before it ends without one,
    // whichever form the list took.
    if (st.Unfinished) out += ",\n  \"unfinished\": true";
    out += "\n}";
    return out;
}

// Reads the state of the game that repo names into a local value, so the loaded game's st is
// untouched. A state that decodes but has an empty Built counts as not built.
bool built(const std::string& repo) {
    fs::path file = configDir().value_or(fs::path()) / "ostrin-launcher" / toPath(repoName(repo) + ".json");
    state st;
    return decodeState(readText(file), st) && !st.Built.empty();
}

// ---- the current game ----------------------------------------------------------------------------

std::string App::repoDir() const { return fromPath(toPath(st.Root) / toPath(m.name())); }

// On failure the error goes both to the log and to the message line, replacing the message there,
// and the caller gets false.
bool App::save() {
    auto r = files::writeAtomically(stPath, encodeState(st));
    if (r) return true;
    note("saving the state: " + r.error().text);
    msg = "Could not save the settings: " + r.error().text;
    return false;
}

// The order matters: statePath, repoDir and the game checks all use m, so the manifest is moved in
// first. st is then reset so that nothing of the previous game carries over, and Root gets its
// default before the saved state is decoded over it.
void App::load(manifest next) {
    m = std::move(next);
    scr = scStart;
    st = state{};
    if (auto c = parseAccent(m.Accent)) accent = *c;
    stPath = statePath(m.name());
    st.Root = defaultRoot();
    decodeState(readText(toPath(stPath)), st);

    // The saved folder wins if the manifest still accepts it, then a "game" folder inside the
    // build folder, and only then a search. The second check needs the decoded Root, because
    // repoDir is built from it.
    if (m.isGame(st.Game)) {
        found = "The folder you chose before";
    } else if (std::string copy = fromPath(toPath(repoDir()) / "game"); m.isGame(copy)) {
        st.Game = copy;
        found = "Already in the build folder";
    } else {
        std::tie(st.Game, found) = m.findGame();
    }

    // Runs once st is settled. A game with launchers opens on the done screen even when its last
    // build was left unfinished; the message below then tells the player.
    findLaunchers();
    if (!launchers.empty()) scr = scDone;
    if (st.Unfinished) msg = "The last build was stopped before it finished. Build again to carry on: finished steps are kept.";
}

} // namespace ostrin
