// The archive reader on archives it did not write: Python's zip writer and git's (tests/fixtures/zip,
// made by make.py there), read from a file and from memory, and a table of broken and hostile
// variants of them with the error each must give. Built and run on both systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "build.h"
#include "links.h"
#include "net/unzip.h"
#include "paths.h"
#include "scratch.h"
#include "test_paths.h"
#include "tests/test_files.h"

#ifdef __linux__
#include <unistd.h>
#endif

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

namespace {

std::string fixture(const char* name) {
    std::string bytes = readFile(testing_paths::localPath(FIXTURES) / "zip" / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

struct Unzip : ::testing::Test {
    fs::path dir = testDir("unzip");
    fs::path dest = dir / toPath("d\xc3\xa9st"); // "dést": a name outside ASCII on both systems
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string read(const std::string& rel) { return readFile(dest / toPath(rel)); }
    fs::perms mode(const std::string& rel) { return fs::status(dest / toPath(rel)).permissions() & fs::perms::all; }
};

// big.txt of plain.zip, as make.py writes it.
std::string bigText() {
    const char* words[] = {"alpha", "beta", "gamma"};
    std::string out;
    char line[32];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(line, sizeof line, "%04d %s\n", i % 100, words[i % 3]);
        out += line;
    }
    return out;
}

// ---- where things are in an archive's bytes ----

void put16(std::string& b, std::size_t at, unsigned v) {
    for (int k = 0; k < 2; ++k) b[at + k] = char(v >> (8 * k));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char(v >> (8 * k));
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + k] = char(v >> (8 * k));
}

// The header with signature sig whose name (at nameAt) is name.
std::size_t header(const std::string& b, const std::string& sig, std::size_t nameAt, const std::string& name) {
    for (auto p = b.find(sig); p != std::string::npos; p = b.find(sig, p + 4))
        if (b.compare(p + nameAt, name.size(), name) == 0) return p;
    ADD_FAILURE() << "no header for " << name;
    return 0;
}
std::size_t central(const std::string& b, const std::string& name) { return header(b, "PK\1\2", 46, name); }
std::size_t local(const std::string& b, const std::string& name) { return header(b, "PK\3\4", 30, name); }

std::uint32_t get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | std::uint8_t(b[at + k]);
    return v;
}
// A field of name's entry set in its central header and its local header alike: where it is in
// the central header (its place in the local one is 2 bytes earlier).
constexpr std::size_t crcAt = 16, packedAt = 20, sizeAt = 24;
void both32(std::string& b, const std::string& name, std::size_t centralAt, std::uint32_t v) {
    put32(b, central(b, name) + centralAt, v);
    put32(b, local(b, name) + centralAt - 2, v);
}
std::size_t endRecord(const std::string& b) { return b.rfind("PK\5\6"); }

// Every occurrence of a name (its local and central headers) becomes another of the same length.
void rename(std::string& b, const std::string& from, const std::string& to) {
    for (auto p = b.find(from); p != std::string::npos; p = b.find(from, p + 1)) b.replace(p, from.size(), to);
}

// What a folder holds: each path below it, with a file's content and execute bits.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fromPath(it->path().lexically_relative(root));
        if (it->is_symlink()) out[rel] = "link";
        else if (it->is_directory()) out[rel] = "folder";
        else
            out[rel] = readFile(it->path()) +
                       ((fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none ? "+x" : "");
    }
    return out;
}

// Unpacks bytes written to zip in pieces of step bytes while unzipStream follows them.
Result<void> unzipStreamed(const std::string& bytes, const fs::path& dest, const fs::path& zip, std::size_t step) {
    std::ofstream f(zip, std::ios::binary | std::ios::trunc);
    unzipStream s(fromPath(zip), fromPath(dest));
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        f.write(bytes.data() + at, std::streamsize(std::min(step, bytes.size() - at)));
        f.flush();
        s.grew(std::min(at + step, bytes.size()));
    }
    f.close();
    return s.finish();
}

// Unpacks bytes into dest from the file zip holding them and then, afresh, from memory; both ways
// must end alike: both succeed, or both fail with the same text but for the file's name, which a
// refusal of the archive as a whole begins with. Unpacked as it downloads (unzipStream, into a
// folder beside) it must end alike too, with the same tree. Returns the outcome from memory, whose
// tree stays.
Result<void> unzipBoth(const std::string& bytes, const fs::path& dest, const fs::path& zip) {
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    fs::path beside = dest.parent_path() / "streamed";
    fs::remove_all(beside);
    auto streamed = unzipStreamed(bytes, beside, zip.parent_path() / "streamed.zip", 777);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    auto file = unzip(fromPath(zip), fromPath(dest));
    EXPECT_EQ(bool(streamed), bool(file)) << (file ? "streamed: " + streamed.error().text : "");
    if (streamed && file) {
        EXPECT_EQ(treeOf(beside), treeOf(dest)) << "as it downloads and whole";
    }
    fs::remove_all(beside);
    fs::remove_all(dest);
    auto mem = unzipMemory(bytes, fromPath(dest));
    EXPECT_EQ(bool(mem), bool(file)) << (mem ? "from a file: " + file.error().text
                                             : "from memory: " + mem.error().text);
    if (!mem && !file) {
        const std::string &m = mem.error().text, &f = file.error().text;
        EXPECT_TRUE(f == m || f == fromPath(zip) + ": " + m) << "from memory: " << m << "\nfrom a file: " << f;
    }
    return mem;
}

// Empty stored files under names, written byte by byte, whose end record says count entries: in its
// 16 bits (wrapped as some writers wrap it), or with zip64 in a ZIP64 end record.
std::string emptyFiles(const std::vector<std::string>& names, std::uint64_t count, bool zip64) {
    auto le = [](std::string& b, std::uint64_t v, int n) {
        for (int k = 0; k < n; ++k) b += char(v >> (8 * k));
    };
    std::string locals, central;
    for (const std::string& n : names) {
        central += "PK\1\2";
        le(central, 0x0314, 2);   // made on Unix by 2.0
        le(central, 20, 2);       // needs 2.0
        central.append(20, '\0'); // flags, method (stored), time, date, CRC-32 of nothing, sizes
        le(central, n.size(), 2);
        central.append(8, '\0'); // extra and comment lengths, disk, internal attributes
        le(central, 0100644u << 16, 4);
        le(central, locals.size(), 4);
        central += n;
        locals += "PK\3\4";
        le(locals, 20, 2);
        locals.append(20, '\0');
        le(locals, n.size(), 2);
        locals.append(2, '\0');
        locals += n;
    }
    std::string b = locals + central;
    if (zip64) {
        std::size_t rec = b.size();
        b += "PK\6\6";
        le(b, 44, 8); // the record's size after this field
        le(b, 0x032d, 2), le(b, 45, 2);
        b.append(8, '\0'); // disks
        le(b, count, 8), le(b, count, 8), le(b, central.size(), 8), le(b, locals.size(), 8);
        b += "PK\6\7";
        le(b, 0, 4), le(b, rec, 8), le(b, 1, 4);
    }
    b += "PK\5\6";
    b.append(4, '\0');
    for (int k = 0; k < 2; ++k) le(b, zip64 ? 0xffff : count & 0xffff, 2);
    le(b, zip64 ? 0xffffffff : central.size(), 4), le(b, zip64 ? 0xffffffff : locals.size(), 4);
    b.append(2, '\0');
    return b;
}

} // namespace

// Files, folders, modes, a stored entry, an empty one, non-ASCII names, one that inflates in many
// pieces; the link and the root file skipped. From a file with a non-ASCII name and from memory.
TEST_F(Unzip, PythonArchive) {
    fs::path zip = dir / toPath("\xc3\xa4rchiv.zip"); // "ärchiv.zip"
    std::ofstream(zip, std::ios::binary) << fixture("plain.zip");
    std::string stored;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c) stored += char(c);
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "from memory" : "from a file");
        fs::remove_all(dest);
        auto r = memory ? unzipMemory(readFile(zip), fromPath(dest)) : unzip(fromPath(zip), fromPath(dest));
        ASSERT_TRUE(r) << r.error().text;
        std::string a;
        for (int k = 0; k < 40; ++k) a += "hello from a\n";
        EXPECT_EQ(read("a.txt"), a);
        EXPECT_EQ(read("stored.bin"), stored);
        EXPECT_EQ(read("tools/run.sh"), "#!/bin/sh\necho run\n");
        EXPECT_TRUE(fs::exists(dest / "empty.txt"));
        EXPECT_EQ(read("empty.txt"), "");
        EXPECT_EQ(read("d\xc3\xa9j\xc3\xa0/\xe5\x90\x8d\xe5\x89\x8d.txt"), "caf\xc3\xa9\n"); // déjà/名前.txt
        EXPECT_EQ(read("big.txt"), bigText());
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link")));
        EXPECT_FALSE(fs::exists(dest / "root.txt"));
        EXPECT_FALSE(fs::exists(dest / "top"));
        if (!windows) { // no execute bits there
            EXPECT_EQ(mode("a.txt"), fs::perms(0644));
            EXPECT_EQ(mode("tools/run.sh"), fs::perms(0755));
            EXPECT_EQ(mode("tools"), fs::perms(0755));
        }
    }
}

// Sizes, offsets and counts all in ZIP64 records, the classic end record pointing there.
TEST_F(Unzip, Zip64Archive) {
    auto r = unzipBoth(fixture("zip64.zip"), dest, dir / "archive.zip");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(read("first.txt"), "first\n");
    std::string second;
    for (int k = 0; k < 100; ++k) second += "second ";
    EXPECT_EQ(read("b/second.txt"), second);
    EXPECT_EQ(read("b/stored.txt"), "stored as is");
}

// As git archive writes it: folders without modes, a comment after the end record, a link, an
// executable script, a flagged UTF-8 name.
TEST_F(Unzip, GitArchive) {
    auto r = unzipBoth(fixture("git.zip"), dest, dir / "archive.zip");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(read("README.md"), "# port\n");
    EXPECT_EQ(read("build.sh"), "#!/bin/sh\nmake\n");
    EXPECT_EQ(read("src/deep/main.c").size(), 50 * std::string("int main(void) { return 0; }\n").size());
    EXPECT_EQ(read("\xc3\xbc"
                   "ber.txt"),
              "\xc3\xbc"
              "ber\n"); // über.txt
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "readme-link")));
    if (!windows) {
        EXPECT_EQ(mode("build.sh"), fs::perms(0755));
        EXPECT_EQ(mode("README.md"), fs::perms(0644));
    }
}

// Broken and hostile archives: each gives its own clear error and never a crash. Those refused
// before anything is written leave no folder behind.
TEST_F(Unzip, MalformedArchives) {
    const std::string plain = fixture("plain.zip"), zip64 = fixture("zip64.zip");
    using edit = std::function<void(std::string&)>;
    struct {
        const char* what;
        const std::string& from;
        edit change;
        std::string want; // the error's text; a trailing '*' matches any rest
        bool early;       // refused before anything is written
    } cases[] = {
        {"not a zip", plain, [](std::string& b) { b = std::string(100, 'x'); },
         "not a zip archive (no end of central directory record)", true},
        {"too short", plain, [](std::string& b) { b = "PK\5\6"; }, "not a zip archive (too short)", true},
        {"cut in half", plain, [](std::string& b) { b.resize(b.size() / 2); },
         "not a zip archive (no end of central directory record)", true},
        {"count too large", plain,
         [](std::string& b) { put16(b, endRecord(b) + 8, 60000), put16(b, endRecord(b) + 10, 60000); },
         "the archive claims 60000 entries, more than its central directory can hold", true},
        {"count one more", plain,
         [](std::string& b) { put16(b, endRecord(b) + 8, 11), put16(b, endRecord(b) + 10, 11); },
         "the central directory holds 10 entries, but the archive says 11", true},
        {"count one less", plain, // the entry past the count is found in the first pass
         [](std::string& b) { put16(b, endRecord(b) + 8, 9), put16(b, endRecord(b) + 10, 9); },
         "the central directory holds 10 entries, but the archive says 9", true},
        {"ZIP64 count one less", zip64,
         [](std::string& b) { put64(b, b.rfind("PK\6\6") + 24, 2), put64(b, b.rfind("PK\6\6") + 32, 2); },
         "the central directory holds 3 entries, but the archive says 2", true},
        {"bytes after the last entry", plain,
         [](std::string& b) {
             b.insert(endRecord(b), 10, 'x');
             put32(b, endRecord(b) + 12, std::uint32_t(endRecord(b) - b.find("PK\1\2")));
         },
         "the central directory ends with 10 bytes that are not an entry", true},
        {"directory offset past the end", plain, [](std::string& b) { put32(b, endRecord(b) + 16, 0x7ffffff0); },
         "the central directory lies outside the archive", true},
        {"directory size past the end", plain,
         [](std::string& b) { put32(b, endRecord(b) + 12, std::uint32_t(b.size())); },
         "the central directory lies outside the archive", true},
        {"split", plain, [](std::string& b) { put16(b, endRecord(b) + 4, 1); }, "an archive split across several files",
         true},
        {"name length past the end", plain, [](std::string& b) { put16(b, central(b, "root.txt") + 28, 0xffff); },
         "the central directory ends inside an entry", true},
        {"extra length past the end", plain, [](std::string& b) { put16(b, central(b, "top/a.txt") + 30, 0xfff0); },
         "the central directory ends inside an entry", true},
        {"no central header", plain, [](std::string& b) { b[central(b, "top/a.txt") + 2] = 'x'; },
         "the central directory is damaged: no entry where one should begin", true},
        {"ZIP64 field missing", plain, [](std::string& b) { put32(b, central(b, "top/a.txt") + 20, 0xffffffff); },
         "top/a.txt: its ZIP64 extra field is missing or too short", true},
        {"ZIP64 end record outside", zip64, [](std::string& b) { put64(b, b.rfind("PK\6\7") + 8, 1ull << 40); },
         "the ZIP64 end record lies outside the archive", true},
        {"ZIP64 end record missing", zip64, [](std::string& b) { b[b.rfind("PK\6\6") + 3] = 'x'; },
         "no ZIP64 end record where its locator points", true},
        {"ZIP64 count too large", zip64,
         [](std::string& b) {
             put64(b, b.rfind("PK\6\6") + 24, 1ull << 40), put64(b, b.rfind("PK\6\6") + 32, 1ull << 40);
         },
         "the archive claims 1099511627776 entries, more than its central directory can hold", true},
        {"method bzip2", plain, [](std::string& b) { put16(b, central(b, "top/a.txt") + 10, 12); },
         "top/a.txt: compressed with method 12 (bzip2), which cannot be unpacked here", true},
        {"encrypted", plain, [](std::string& b) { b[central(b, "top/big.txt") + 8] |= 1; }, "top/big.txt: encrypted",
         true},
        {"declares 40 GB", plain,
         [](std::string& b) {
             for (auto p = b.find("PK\1\2"); p != std::string::npos; p = b.find("PK\1\2", p + 4))
                 put32(b, p + 24, 0xfffffff0);
         },
         "the archive would unpack to more than 16 GB, more than any port's sources need", true},
        {"local header outside", plain, [](std::string& b) { put32(b, central(b, "top/a.txt") + 42, 0x7ffffff0); },
         "top/a.txt: its local header lies outside the archive", false},
        {"local header elsewhere", plain, [](std::string& b) { b[local(b, "top/a.txt") + 3] = 'x'; },
         "top/a.txt: its local header does not match the central directory", false},
        {"local name differs", plain, [](std::string& b) { b[local(b, "top/a.txt") + 30 + 4] = 'b'; },
         "top/a.txt: its local header does not match the central directory", false},
        // the data's own faults: its local header and the directory say the same of it
        {"data past the end", plain, [](std::string& b) { both32(b, "top/big.txt", packedAt, 0x7ffffff0); },
         "top/big.txt: its data runs past the end of the archive", false},
        {"CRC of a deflated entry", plain,
         [](std::string& b) { both32(b, "top/big.txt", crcAt, get32(b, central(b, "top/big.txt") + 16) ^ 1); },
         "top/big.txt: damaged, its CRC-32 does not match", false},
        {"CRC of a stored entry", plain, [](std::string& b) { b[local(b, "top/stored.bin") + 30 + 14 + 100] ^= 1; },
         "top/stored.bin: damaged, its CRC-32 does not match", false},
        {"inflates past its size", plain, [](std::string& b) { both32(b, "top/big.txt", sizeAt, 1000); },
         "top/big.txt: larger than the size the archive gives for it", false},
        {"stored past its size", plain, [](std::string& b) { both32(b, "top/stored.bin", sizeAt, 1000); },
         "top/stored.bin: larger than the size the archive gives for it", false},
        {"shorter than its size", plain, [](std::string& b) { both32(b, "top/a.txt", sizeAt, 600); },
         "top/a.txt: shorter than the size the archive gives for it", false},
        {"deflated data cut", plain, [](std::string& b) { both32(b, "top/big.txt", packedAt, 100); },
         "top/big.txt: its compressed data ends early", false},
        {"deflated data damaged", plain,
         [](std::string& b) {
             b.replace(local(b, "top/big.txt") + 30 + 11 + 10, 8, "\xff\xff\xff\xff\xff\xff\xff\xff");
         },
         "top/big.txt: its compressed data is damaged (*", false},
        {"name not UTF-8", plain, [](std::string& b) { rename(b, "top/a.txt", "top/\xff.txt"); },
         "top/\xef\xbf\xbd.txt: a name that is not UTF-8", false},
        {"name with a NUL", plain, [](std::string& b) { rename(b, "top/a.txt", std::string("top/a\0txt", 9)); },
         "top/a\xef\xbf\xbdtxt: a name with a NUL byte in it", false},
        {"climbs out", plain, [](std::string& b) { rename(b, "top/a.txt", "top/../ab"); },
         "top/../ab: a path outside the folder", false},
        {"absolute", plain, [](std::string& b) { rename(b, "top/a.txt", "top//a.tx"); },
         "top//a.tx: a path outside the folder", false},
        {"drive letter", plain, [](std::string& b) { rename(b, "top/a.txt", "top/C:/ab"); },
         "top/C:/ab: a path outside the folder", false},
        {"backslash", plain, [](std::string& b) { rename(b, "top/a.txt", "top/..\\ab"); },
         "top/..\\ab: a path outside the folder", false},
        {"a 64 KB comment", plain,
         [](std::string& b) { put16(b, endRecord(b) + 20, 0xffff), b += std::string(0xffff, 'c'); }, "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.from;
        c.change(bytes);
        fs::remove_all(dest);
        auto r = unzipBoth(bytes, dest, dir / "archive.zip");
        if (c.want.empty()) {
            EXPECT_TRUE(r) << r.error().text;
            continue;
        }
        ASSERT_FALSE(r);
        if (c.want.ends_with('*')) {
            EXPECT_TRUE(r.error().text.starts_with(c.want.substr(0, c.want.size() - 1))) << r.error().text;
        } else {
            EXPECT_EQ(r.error().text, c.want);
        }
        if (c.early) {
            EXPECT_FALSE(fs::exists(dest));
        }
    }

    // an entry that inflates past its size stops at once: nothing of it is written past that size
    std::string bytes = plain;
    both32(bytes, "top/big.txt", sizeAt, 1000);
    fs::remove_all(dest);
    ASSERT_FALSE(unzipMemory(bytes, fromPath(dest)));
    EXPECT_LE(fs::file_size(dest / "big.txt"), 1000u);
}

// Errors about the archive file as a whole begin with its name; one that cannot be opened gives the
// system's reason.
TEST_F(Unzip, ArchiveFiles) {
    fs::path zip = dir / "bad.zip";
    std::ofstream(zip, std::ios::binary) << std::string(100, 'x');
    auto r = unzip(fromPath(zip), fromPath(dest));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, fromPath(zip) + ": not a zip archive (no end of central directory record)");

    r = unzip(fromPath(dir / "missing.zip"), fromPath(dest));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, fromPath(dir / "missing.zip") + ": No such file or directory");
}

// ---- the central directory: folders by their attributes, entry counts ----

// A folder named without its trailing slash and marked only by its attributes is made as a folder,
// and the file inside it goes into it; which attributes mark it depends on the system that made it.
TEST_F(Unzip, FolderByAttributes) {
    const std::string dos = fixture("dosfolder.zip"); // top/sub (MS-DOS, 0x10), then top/sub/inner.txt
    struct {
        const char* what;
        unsigned host;
        std::uint32_t attributes;
        bool folder;
    } cases[] = {
        {"MS-DOS", 0, 0x10, true},
        {"OS/2 HPFS", 6, 0x10, true},
        {"Windows NTFS", 10, 0x10, true},
        {"VFAT", 14, 0x10, true},
        {"Unix, a folder's mode", 3, 0040755u << 16, true},
        {"MS-DOS, the archive bit alone", 0, 0x20, false},
        {"Unix, a file's mode over the directory bit", 3, 0100644u << 16 | 0x10, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = dos;
        std::size_t at = bytes.find("PK\1\2"); // the folder's central header, the first
        bytes[at + 5] = char(c.host);
        put32(bytes, at + 38, c.attributes);
        fs::remove_all(dest);
        auto r = unzipBoth(bytes, dest, dir / "archive.zip");
        if (c.folder) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(read("sub/inner.txt"), "inside\n");
        } else {
            EXPECT_FALSE(r); // a file sub/inner.txt cannot be made under the file sub
            EXPECT_TRUE(fs::is_regular_file(dest / "sub"));
        }
    }
}

// Past 65,535 entries without ZIP64 some writers let the end record's 16-bit count wrap: every entry
// is still unpacked. A ZIP64 count never wraps, so the same shortfall there is refused, in the first
// pass, before anything is written.
TEST_F(Unzip, WrappedEntryCount) {
    std::vector<std::string> names;
    for (int k = 0; k < 0x10000; ++k) names.push_back("r" + std::to_string(k)); // root files: skipped, quick
    for (const char* n : {"top/a", "top/b", "top/c"}) names.push_back(n);       // past the count's 3

    auto r = unzipBoth(emptyFiles(names, 3, false), dest, dir / "archive.zip");
    ASSERT_TRUE(r) << r.error().text;
    for (const char* n : {"a", "b", "c"}) EXPECT_TRUE(fs::is_regular_file(dest / n)) << n;

    fs::remove_all(dest);
    r = unzipBoth(emptyFiles(names, 3, true), dest, dir / "archive.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the central directory holds 65539 entries, but the archive says 3");
    EXPECT_FALSE(fs::exists(dest));
}

// ---- what Windows cannot hold ----

// With the Windows rules (on by default on Windows), names Windows cannot store are refused before
// anything is written, the entry named; without them (elsewhere) they unpack, being valid there.
TEST_F(Unzip, NamesWindowsCannotStore) {
    struct {
        std::string name, why;
    } cases[] = {
        {"nul.txt", "a device name"},
        {"aux.c", "a device name"},
        {"COM1.log", "a device name"},
        {"con.h", "a device name"},
        {"Lpt9", "a device name"},
        {"nul .tar.gz", "a device name"},
        {"src/PRN", "a device name"},
        {"com\xc2\xb9.txt", "a device name"},
        {"name.", "a dot at its end"},
        {"name ", "a space at its end"},
        {"dir /x.txt", "a space at its end"},
        {"notes:secret", "the character :"},
        {"what?.txt", "the character ?"},
        {"a<b>.txt", "the character <"},
        {"a|b", "the character |"},
        {"star*", "the character *"},
        {"say\"hi\"", "the character \""},
        {"tab\there", "a control character"},
    };
    for (auto& c : cases) {
        std::string entry = "top/" + c.name, bytes = emptyFiles({"top/first.txt", entry}, 2, false);
        fs::remove_all(dest);
        auto r = unzipMemory(bytes, fromPath(dest), {.windowsNames = true});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, entry + ": Windows cannot store this name (" + c.why + ")");
        EXPECT_FALSE(fs::exists(dest)) << c.name; // refused before anything was written
        if (windows) {
            EXPECT_FALSE(unzipBoth(bytes, dest, dir / "names.zip")) << c.name; // the rules are on by default
        } else {
            ASSERT_TRUE(unzipBoth(bytes, dest, dir / "names.zip")) << c.name;
            EXPECT_TRUE(fs::exists(dest / toPath(c.name))) << c.name;
        }
    }
    // names that only look like devices
    ASSERT_TRUE(unzipMemory(emptyFiles({"top/console.c", "top/com10", "top/lpt.h", "top/nul_/x"}, 4, false),
                            fromPath(dest), {.windowsNames = true}));
}

// Two entries whose names differ only in case would be one file on NTFS, the first one lost: refused
// with the Windows rules. Folders that do merge into one folder there, as a checkout makes them.
TEST_F(Unzip, NamesThatDifferOnlyInCase) {
    struct {
        std::vector<std::string> names;
        std::string refusal; // with the Windows rules; empty: unpacks
    } cases[] = {
        {{"top/Makefile", "top/makefile"}, "top/makefile: Windows cannot store it beside Makefile"},
        {{"top/\xc3\x84rger.txt", "top/\xc3\xa4rger.txt"},
         "top/\xc3\xa4rger.txt: Windows cannot store it beside \xc3\x84rger.txt"},
        {{"top/Src", "top/src/a.c"}, "top/src/a.c: Windows cannot store it beside Src"},
        {{"top/src/a.c", "top/SRC/A.C"}, "top/SRC/A.C: Windows cannot store it beside src/a.c"},
        {{"top/Src/a.c", "top/src/b.c"}, ""},
        {{"top/same.txt", "top/same.txt"}, ""},
    };
    for (auto& c : cases) {
        std::string bytes = emptyFiles(c.names, c.names.size(), false);
        fs::remove_all(dest);
        auto r = unzipMemory(bytes, fromPath(dest), {.windowsNames = true});
        if (c.refusal.empty()) {
            EXPECT_TRUE(r) << c.names[1] << ": " << r.error().text;
            continue;
        }
        ASSERT_FALSE(r) << c.names[1];
        EXPECT_EQ(r.error().text, c.refusal + ", whose name differs only in case");
        EXPECT_FALSE(fs::exists(dest)) << c.names[1];
        if (!windows) {
            EXPECT_TRUE(unzipBoth(bytes, dest, dir / "case.zip")) << c.names[1];
        }
    }
}

// With a path limit (Windows without long paths), an archive whose longest entry would pass it in
// this folder is refused before anything is written, with the length; a deep tree unpacks without.
TEST_F(Unzip, PathLimit) {
    std::string deep = "top/first.txt";
    std::string longName = "top/" + std::string(120, 'd') + "/" + std::string(140, 'f') + ".txt";
    std::string bytes = emptyFiles({deep, longName}, 2, false);
    std::size_t full = utf16Of(fromPath(fs::absolute(dest))).size() + 1 + longName.size() - 4;

    auto r = unzipMemory(bytes, fromPath(dest), {.pathLimit = full - 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "in this build folder " + longName + " would have a path of " + std::to_string(full) +
                                  " characters, more than the " + std::to_string(full - 1) +
                                  " Windows allows while its long paths are switched off; choose a shorter build "
                                  "folder, such as C:\\recomp");
    EXPECT_FALSE(fs::exists(dest));

    // at the limit, and without one: the whole tree, past 260 characters on every system
    if (windows && !testing_paths::underWine())
        GTEST_SKIP() << "the refusal passed; the tests' own file calls reach past 260 characters under Wine only (a "
                        "Windows program must declare long paths, and the system allow them)";
    ASSERT_TRUE(unzipMemory(bytes, fromPath(dest), {.pathLimit = full}));
    fs::remove_all(dest);
    ASSERT_TRUE(unzipBoth(bytes, dest, dir / "deep.zip"));
    EXPECT_TRUE(fs::exists(dest / toPath(longName.substr(4))));
}

// A folder on the way that is a link (on Windows a reparse point, junctions too) leading outside
// stops the unpacking before anything is made through it; one leading inside is a folder.
TEST_F(Unzip, FolderLinksOnTheWay) {
    fs::create_directories(dest / "keep");
    fs::create_directories(dir / "outside");
    testing_links::folderLink out(dir / "outside", dest / "game"), in(dest / "keep", dest / "alias");
    if (!out || !in) GTEST_SKIP() << "no folder links can be made here";
    for (const char* name : {"top/game/readme.txt", "top/game/made/", "top/game/made/readme.txt"}) {
        auto r = unzipMemory(emptyFiles({"top/first.txt", name}, 2, false), fromPath(dest));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text, std::string(name) + ": a path outside the folder");
        EXPECT_TRUE(fs::is_empty(dir / "outside")) << name;
    }
    ASSERT_TRUE(unzipMemory(emptyFiles({"top/alias/deeper/c.txt"}, 1, false), fromPath(dest)));
    EXPECT_TRUE(fs::exists(dest / "keep" / "deeper" / "c.txt"));
}

// ---- unpacking as the archive comes in ----

// Files are written while the archive is still arriving: with everything but its central directory
// in the file, they appear; the directory then checks them.
TEST_F(Unzip, UnpacksAsTheArchiveComesIn) {
    std::string bytes = fixture("plain.zip");
    std::size_t directoryAt = bytes.find("PK\1\2");
    ASSERT_NE(directoryAt, std::string::npos);
    fs::path zip = dir / "coming.zip";
    std::ofstream f(zip, std::ios::binary | std::ios::trunc);
    unzipStream s(fromPath(zip), fromPath(dest));
    f.write(bytes.data(), std::streamsize(directoryAt));
    f.flush();
    s.grew(directoryAt);
    // no time is measured: the files just have to come before the rest of the archive does
    std::string big = bigText();
    for (int i = 0; i < 3000 && read("big.txt") != big; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read("big.txt"), big) << "nothing was unpacked before the archive was whole";
    f.write(bytes.data() + directoryAt, std::streamsize(bytes.size() - directoryAt));
    f.close();
    ASSERT_TRUE(s.finish());
    EXPECT_EQ(read("tools/run.sh"), "#!/bin/sh\necho run\n");
    if (!windows) {
        EXPECT_EQ(mode("tools/run.sh"), fs::perms(0755)); // the directory's mode, given once it is there
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link"))); // unpacked as a file, then known for a link
}

// Where a local header says otherwise than the central directory, the archive is refused, naming
// the entry: as it comes in, and whole.
TEST_F(Unzip, LocalHeadersThatDisagreeAreRefused) {
    const std::string plain = fixture("plain.zip");
    struct {
        const char* what;
        std::size_t field; // in a.txt's local header
    } cases[] = {{"its CRC-32", 14}, {"its compressed size", 18}, {"its size", 22}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plain;
        std::size_t at = local(bytes, "top/a.txt");
        put32(bytes, at + c.field, 0x7777);
        fs::remove_all(dest);
        auto r = unzipStreamed(bytes, dest, dir / "disagree.zip", 4096);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("top/a.txt: ")) << r.error().text;
        fs::remove_all(dest);
        r = unzipMemory(bytes, fromPath(dest));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("top/a.txt: ")) << r.error().text;
    }
}

#ifdef __linux__
// A disk that fills up says so, with how much more the sources need, not the system's words alone.
// A small tmpfs stands for the full disk: root only (as the CI runs), skipped elsewhere.
TEST_F(Unzip, AFullDiskSaysSo) {
    fs::path small = dir / "small";
    fs::create_directories(small);
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=256k tmpfs '" + small.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    struct unmount {
        fs::path at;
        ~unmount() {
            if (std::system(("umount '" + at.string() + "'").c_str()) != 0) ADD_FAILURE() << "could not unmount " << at;
        }
    } later{small};
    fs::path into = small / "sources";
    std::string want = "The disk holding " + fromPath(into) + " is full. The sources need about ";
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "as it comes in" : "whole");
        fs::remove_all(into);
        // big.txt alone is 1.1 MB
        auto r = streamed ? unzipStreamed(fixture("plain.zip"), into, dir / "plain.zip", 65536)
                          : unzipMemory(fixture("plain.zip"), fromPath(into));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().diskFull);
        EXPECT_TRUE(r.error().text.starts_with(want) && r.error().text.ends_with(" MB more.")) << r.error().text;
    }
}
#endif
