// The download benchmark's archives: a made-up repository (source-like text, some incompressible
// binary files, folders a few levels deep, all under one top folder) written as a zip with libzip.
// The same seed and shape always give the same archive.
#pragma once
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench_fetch {

namespace fs = std::filesystem;

// What an archive holds, to check an unpacked copy against.
struct archiveInfo {
    size_t files = 0;
    size_t folders = 0;
    uint64_t bytes = 0;    // the files' contents, unpacked
    uint64_t zipBytes = 0; // the archive's own size
};

// splitmix64: fast and deterministic, so the archive does not depend on the library's generators.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) * 0x1p-53; }
    size_t below(size_t n) { return size_t(unit() * double(n)); }
    // log-uniform between lo and hi: many small files, a long tail of large ones, as in a real tree
    size_t logUniform(double lo, double hi) { return size_t(std::exp(std::log(lo) + unit() * std::log(hi / lo))); }
};

// Source-like lines from a skewed vocabulary; deflate shrinks it about as much as real code.
class textMaker {
public:
    explicit textMaker(rng& r) : r(r) {
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            size_t n = 2 + r.below(9);
            for (size_t k = 0; k < n; ++k) w += char('a' + r.below(26));
            words.push_back(w);
        }
    }

    std::string make(size_t size) {
        std::string out;
        out.reserve(size + 200);
        int depth = 0;
        while (out.size() < size) {
            out.append(size_t(depth) * 4, ' ');
            switch (r.below(8)) {
            case 0: out += "// " + word() + " " + word() + " " + word() + " " + word() + " " + word(); break;
            case 1: out += "if (" + word() + " && " + word() + "_" + word() + ") {", ++depth; break;
            case 2:
                if (depth > 0) --depth, out.resize(out.size() - 4); // a closing brace sits one level out
                out += "}";
                break;
            case 3: out += "return " + word() + "->" + word() + ";"; break;
            case 4: out += "#include \"" + word() + "/" + word() + ".h\""; break;
            default: out += word() + " = " + word() + "(" + word() + ", " + std::to_string(r.below(1000)) + ");"; break;
            }
            out += '\n';
            if (depth > 5) depth = 5;
        }
        out.resize(size);
        return out;
    }

private:
    // cubed: a few words are very common, as names are in code
    const std::string& word() {
        double u = r.unit();
        return words[size_t(u * u * u * double(words.size()))];
    }
    rng& r;
    std::vector<std::string> words;
};

inline std::string binary(rng& r, size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t v = r.next();
        for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = char(v >> (8 * k));
    }
    return out;
}

// What a tree holds. The defaults are a repository of large files (the archive of about 200 MB);
// with files set, a port's tree of many small ones.
struct treeShape {
    uint64_t textBytes = 0, binaryBytes = 0; // the unpacked totals to reach
    size_t files = 0;                        // when > 0: make this many files; textBytes is not used then
    double textMin = 300, textMax = 1.5e6;   // a text file's size, log-uniform between these
    double binaryMin = 1000, binaryMax = 3e6;
    size_t subfolders = 4, subfoldersMore = 12; // under each top folder: subfolders + below(subfoldersMore)
};

// Writes the tree under scratch (files and folders as they will be in the archive), then the
// archive at zipPath from it: text deflated, binary stored (as git does when deflate does not pay).
// Returns an empty info on failure.
inline archiveInfo make(const fs::path& zipPath, const fs::path& scratch, const std::string& top,
                        const treeShape& shape, uint64_t seed) {
    rng r{seed};
    archiveInfo info;
    fs::remove_all(scratch);

    // folders: a few top ones, each a random tree up to four levels below the top folder
    std::vector<std::string> folders;
    const char* roots[] = {"src", "include", "assets", "docs", "tools", "lib", "patches", "data"};
    for (const char* root : roots) {
        folders.push_back(root);
        for (size_t i = 0, n = shape.subfolders + r.below(shape.subfoldersMore); i < n; ++i) {
            std::string parent = folders[folders.size() - 1 - r.below(std::min<size_t>(i + 1, 4))];
            if (std::count(parent.begin(), parent.end(), '/') >= 3) parent = root;
            folders.push_back(parent + "/" + "d" + std::to_string(folders.size()));
        }
    }
    for (auto& f : folders) fs::create_directories(scratch / f);

    struct entry {
        std::string name;
        bool stored;
    };
    std::vector<entry> entries;
    textMaker text(r);
    const char* textExt[] = {".c", ".h", ".cpp", ".txt", ".md", ".json", ".py", ".s"};
    const char* binExt[] = {".png", ".bin", ".ogg", ".dat"};
    uint64_t textMade = 0, binMade = 0;
    auto textLeft = [&] { return shape.files > 0 || textMade < shape.textBytes; };
    while (shape.files > 0 ? entries.size() < shape.files : textLeft() || binMade < shape.binaryBytes) {
        // one binary file in ten until the binary total is reached
        bool bin = binMade < shape.binaryBytes && (!textLeft() || r.below(10) == 0);
        std::string name = folders[r.below(folders.size())] + "/f" + std::to_string(entries.size()) +
                           (bin ? binExt[r.below(4)] : textExt[r.below(8)]);
        std::string content = bin ? binary(r, r.logUniform(shape.binaryMin, shape.binaryMax))
                                  : text.make(r.logUniform(shape.textMin, shape.textMax));
        (bin ? binMade : textMade) += content.size();
        std::ofstream(scratch / name, std::ios::binary).write(content.data(), std::streamsize(content.size()));
        entries.push_back({name, bin});
        info.bytes += content.size();
    }
    info.files = entries.size();
    info.folders = folders.size();

    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return {};
    auto add = [&](zip_int64_t i, unsigned mode) {
        return i >= 0 && zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
    };
    bool ok = add(zip_dir_add(z, (top + "/").c_str(), ZIP_FL_ENC_UTF_8), 0040755);
    for (auto& f : folders) ok = ok && add(zip_dir_add(z, (top + "/" + f + "/").c_str(), ZIP_FL_ENC_UTF_8), 0040755);
    for (auto& e : entries) {
        if (!ok) break;
        zip_source_t* src = zip_source_file(z, (scratch / e.name).c_str(), 0, -1);
        zip_int64_t i = src ? zip_file_add(z, (top + "/" + e.name).c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0 && src) zip_source_free(src);
        ok = add(i, 0100644) && (!e.stored || zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0) == 0);
    }
    if (!ok || zip_close(z) != 0) {
        zip_discard(z);
        return {};
    }
    fs::remove_all(scratch);
    info.zipBytes = fs::file_size(zipPath);
    return info;
}

} // namespace bench_fetch
