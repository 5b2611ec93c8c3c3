// Writing zip archives for the tests with libzip: files with Unix modes, folders, symbolic links,
// stored or deflated.
#pragma once
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace testing_zip {

struct item {
    std::string name;
    std::string content;
    unsigned mode = 0100644; // S_IFREG | 0644; 0040755 for a folder, 0120777 for a link
    bool stored = false;     // stored instead of deflated
};

// Writes the items, in order, to path; returns whether it worked.
inline bool write(const std::string& path, const std::vector<item>& items) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const item& it : items) {
        zip_int64_t i;
        if ((it.mode & 0170000) == 0040000) {
            i = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(z, it.content.data(), it.content.size(), 0);
            i = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (i >= 0 && it.stored) zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
        }
        if (i < 0) {
            zip_discard(z);
            return false;
        }
        zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(it.mode) << 16);
    }
    return zip_close(z) == 0;
}

// Every file under dir as an item below the top folder top/, in a stable order, modes kept.
inline std::vector<item> tree(const std::filesystem::path& dir, const std::string& top) {
    namespace fs = std::filesystem;
    std::vector<item> items{{top + "/", "", 0040755}};
    std::vector<fs::path> paths;
    for (auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) {
        std::string rel = top + "/" + p.lexically_relative(dir).generic_string();
        if (fs::is_directory(p)) {
            items.push_back({rel + "/", "", 0040755});
        } else {
            std::string text = testing_files::readFile(p);
            unsigned mode = unsigned(fs::status(p).permissions()) & 0777;
            items.push_back({rel, text, 0100000 | mode});
        }
    }
    return items;
}

} // namespace testing_zip
