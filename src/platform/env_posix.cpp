// The environment on POSIX systems: the C library's, whose bytes are already the program's UTF-8.
#include <algorithm>
#include <cstdlib>

#include "platform/env.h"

namespace ostrin {

std::optional<std::string> getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return v;
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> commandLine(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

} // namespace ostrin
