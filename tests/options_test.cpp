// The command line: every accepted form, every rejection, and the exit statuses.
#include <gtest/gtest.h>

#include "options.h"

using namespace ostrin;

// Each row goes through parseOptions on its own, and all three resulting fields are compared, so a
// row also shows that an option leaves the others alone.
TEST(Options, AcceptedForms) {
    struct {
        std::vector<std::string> args;
        // The value that all keeps when no argument sets it: an empty list with true gives true.
        // The "-all=false" spellings run with true, since with false an ignored option would pass
        // unnoticed.
        bool allDefault;
        // Empty both when the option is absent and when it is given as "-shots=", so the two cases
        // look the same here.
        std::string shots;
        bool build, all;
    } cases[] = {
        {{}, false, "", false, false},
        {{}, true, "", false, true},
        {{"-all"}, false, "", false, true},
        {{"--all"}, false, "", false, true},
        {{"-all=false"}, true, "", false, false},
        {{"--all=0"}, true, "", false, false},
        {{"-all=F"}, true, "", false, false},
        {{"-all=FALSE"}, true, "", false, false},
        {{"-build=t"}, false, "", true, false},
        {{"-build=True"}, false, "", true, false},
        {{"-shots", "C:\\shots"}, false, "C:\\shots", false, false},
        {{"--shots=/tmp/a=b"}, false, "/tmp/a=b", false, false},
        {{"-shots="}, false, "", false, false},
        {{"-shots", "-build"}, false, "-build", false, false}, // a value is taken as it stands
        {{"-build", "false"}, false, "", true, false},         // yes/no options take values only after "="
        {{"-build", "--", "-all"}, false, "", true, false},    // "--" ends the options
        {{"stray", "-all"}, false, "", false, false},          // so does the first word that is not one
        {{"-"}, false, "", false, false},
        {{"-all", "-all=false"}, false, "", false, false}, // the last one counts
    };
    for (auto& c : cases) {
        auto o = parseOptions(c.args, c.allDefault);
        std::string label = ::testing::PrintToString(c.args);
        // Stops the test at the first rejected row, because the checks below read through o and
        // need a value.
        ASSERT_TRUE(o) << label << ": " << o.error().text;
        EXPECT_EQ(o->shots, c.shots) << label;
        EXPECT_EQ(o->build, c.build) << label;
        EXPECT_EQ(o->all, c.all) << label;
    }
}

// A request for help comes back through the same error path as a mistake; only the status tells
// them apart, 0 for help and 2 for a bad command line.
TEST(Options, RejectionsAndHelp) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string first; // start of the text before the usage
    } cases[] = {
        {{"-nope"}, 2, "unknown option: -nope"},
        {{"--all", "-x=1"}, 2, "unknown option: -x=1"},
        {{"-shots"}, 2, "option needs a value: -shots"},
        {{"-build=yes"}, 2, "invalid value \"yes\""},
        {{"-all="}, 2, "invalid value \"\""},
        {{"---all"}, 2, "bad option syntax"},
        {{"-=x"}, 2, "bad option syntax"},
        {{"-h"}, 0, "Usage"},
        {{"--help"}, 0, "Usage"},
        {{"-all", "-help"}, 0, "Usage"},
    };
    for (auto& c : cases) {
        // The false passed here is what the usage must print as the default of -all below.
        auto o = parseOptions(c.args, false);
        std::string label = ::testing::PrintToString(c.args);
        ASSERT_FALSE(o) << label;
        EXPECT_EQ(o.error().status, c.status) << label;
        EXPECT_TRUE(o.error().text.starts_with(c.first)) << label << ": " << o.error().text;
        // the usage lists every option with its help text and default
        for (auto s : {"-shots folder", "render each screen into this folder as a PNG, then quit", "-build",
                       "start building at once (the game found or chosen before) (default false)", "-all",
                       "the all-games launcher: open on the list of games (default false)"})
            EXPECT_NE(o.error().text.find(s), std::string::npos) << label << " lacks " << s;
    }
    // The printed default follows the argument: the same usage with true passed says "default
    // true". The unknown option -x serves only to obtain the usage text.
    EXPECT_NE(parseOptions({"-x"}, true).error().text.find("list of games (default true)"), std::string::npos);
}
