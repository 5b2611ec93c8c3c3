// The command line: three options, written with one or two dashes, "-name value" or "-name=value";
// a yes/no option is set by its name alone or given a truth value after "=".
#pragma once
#include <expected>
#include <string>
#include <vector>

namespace ostrin {

struct options {
    std::string shots; // folder for the screenshot mode; empty: off
    bool build = false;
    bool all = false;
};

// How parsing ended when the program must not go on: the text for standard error and the exit status
// (2 for a rejected command line, 0 for -h / -help).
struct optionsEnd {
    std::string text;
    int status = 2;
};

// args are the words after the program name; allDefault is the default of -all. Parsing stops at the
// first word that is not an option, or after "--"; what follows is ignored.
std::expected<options, optionsEnd> parseOptions(const std::vector<std::string>& args, bool allDefault);

} // namespace ostrin
