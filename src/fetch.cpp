// Source downloads: the archive streams to a temporary file, which is unpacked once complete.
#include "fetch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "build.h"
#include "detect.h"
#include "http.h"
#include "paths.h"
#include "unzip.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The download's temporary file: made only once the answer is known to be the archive, closed and
// removed when this goes out of scope, whatever happened.
class tempFile {
public:
    ~tempFile() {
        if (f) std::fclose(f);
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }

    Result<void> create() {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) return fail("no temporary folder: " + ec.message());
        std::random_device rd;
        for (int tries = 0; tries < 10 && !f; ++tries) {
            path = dir / ("recomp-" + std::to_string(rd()) + ".zip");
            f = std::fopen(fromPath(path).c_str(), "wbx"); // "x": never a file someone else made
            if (!f && errno != EEXIST) break;
        }
        if (!f) {
            Error e(fromPath(path) + ": " + std::strerror(errno));
            path.clear();
            return std::unexpected(e);
        }
        return {};
    }

    Result<void> write(std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) return fail(std::strerror(errno));
        return {};
    }

    // Closes the file, so that its bytes are complete before it is read by name.
    Result<void> close() {
        int rc = std::fclose(f);
        f = nullptr;
        if (rc != 0) return fail(std::strerror(errno));
        return {};
    }

    fs::path path;

private:
    std::FILE* f = nullptr;
};

} // namespace

Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest) {
    if (isDir(fromPath(toPath(dest) / ".git"))) return {};

    tempFile tmp;
    std::optional<Error> notMade; // the temporary file could not be made
    bool answered = false;        // the archive's body has begun
    httpSink sink;
    sink.head = [&](const httpStatus& s) {
        if (s.code != 200) return false;
        answered = true;
        if (auto r = tmp.create(); !r) notMade = r.error();
        return !notMade;
    };
    sink.body = [&](std::string_view piece) { return tmp.write(piece); };

    auto status = httpGet({std::string(webHost) + "/" + repo + "/archive/" + ref + ".zip", 0, cancel}, sink);
    if (notMade) return std::unexpected(*notMade);
    if (!status) {
        if (answered) return std::unexpected(Error::wrap("downloading " + repo, status.error()));
        return std::unexpected(status.error()); // no answer at all: the client's own error
    }
    if (status->code != 200) return fail("downloading " + repo + ": " + status->text);
    if (auto r = tmp.close(); !r) return std::unexpected(Error::wrap("downloading " + repo, r.error()));
    return unzip(fromPath(tmp.path), dest);
}

} // namespace ostrin
