// The command's manual page: every line of the help's usage in its synopsis, none of them in
// its description.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the command through the shell and collects its standard output in 4096-byte reads until
// fread returns 0. If popen fails, the result is empty. pclose's exit status is ignored, so only
// the printed text counts.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// roff's minus signs back to the help's hyphens.
std::string Plain(std::string text) {
    // Each pass finds the first "\-" from the start and erases its backslash, so "\-o" becomes
    // "-o", which matches the help text.
    for (size_t at; (at = text.find("\\-")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

TEST(ManualPage, TheWholeUsageIsTheSynopsis) {
    std::ifstream in(QUILLON_BUILD_DIR "/packaging/quillon-convert.1");
    ASSERT_TRUE(in) << "the manual page was not built";
    // Reads the whole built page into one string before the minus signs are turned back into
    // hyphens.
    const std::string page = Plain({std::istreambuf_iterator<char>(in), {}});
    const size_t synopsis = page.find(".SH SYNOPSIS\n");
    const size_t description = page.find(".SH DESCRIPTION\n");
    const size_t options = page.find(".SH OPTIONS\n");
    ASSERT_NE(synopsis, std::string::npos);
    ASSERT_NE(description, std::string::npos);
    ASSERT_LT(synopsis, description);
    const std::string inSynopsis = page.substr(synopsis, description - synopsis);
    // If there is no OPTIONS heading, options is npos and the length wraps to a huge value that
    // substr clamps, so the description then runs to the end of the page.
    const std::string inDescription = page.substr(description, options - description);

    std::istringstream help(Output(QUILLON_BUILD_DIR "/bin/quillon-convert --help"));
    std::string line;
    std::vector<std::string> usage;
    // The usage is the first paragraph of the help: reading stops at the first empty line or at
    // end of output.
    while (std::getline(help, line) && !line.empty()) {
        const size_t text =
            line.rfind("usage: ", 0) == 0 ? line.find(' ', 7) + 1 : line.find_first_not_of(' ');
        usage.push_back(line.substr(text));
    }
    // A one-line usage would not test that wrapped lines reach the synopsis.
    ASSERT_GE(usage.size(), 2u) << "the usage takes more than one line";
    for (const std::string& piece : usage) {
        EXPECT_NE(inSynopsis.find(piece), std::string::npos) << piece;
        EXPECT_EQ(inDescription.find(piece), std::string::npos) << piece;
    }
}

}  // namespace
