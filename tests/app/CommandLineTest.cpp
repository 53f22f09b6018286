/*
 * Tables of argument lists are run through ReadCommandLine, and the request, the refused argument
 * and the tray flag of each result are compared with the row. A second test checks the text
 * RefusalText makes from a refused result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace halden {
namespace {

using Request = CommandLine::Request;

struct Case {
    std::vector<std::string> arguments;
    Request request;
    // The first argument that was not accepted, so "file.txt" and not "--bogus" when both are
    // given; empty when nothing is refused.
    std::string refused;
    // Stays true when a later argument is refused, but is false when the answer is the version,
    // even with "--tray" given first.
    bool intoTray = false;
};

TEST(CommandLineTest, WhatTheArgumentsAskFor) {
    const Case cases[] = {
        {{}, Request::kRun, ""},
        {{"--Restart"}, Request::kRun, ""},
        // The relaunch switch counts anywhere, also inside a longer argument such as a path.
        {{"/opt/x--Restart/halden-manager"}, Request::kRun, ""},
        {{"--help"}, Request::kHelp, ""},
        {{"-h"}, Request::kHelp, ""},
        {{"--version"}, Request::kVersion, ""},
        {{"--Restart", "--version"}, Request::kVersion, ""},
        // A question is answered whatever else stands beside it; the first one wins.
        {{"--bogus", "--help"}, Request::kHelp, ""},
        {{"--version", "--help"}, Request::kVersion, ""},
        {{"--bogus"}, Request::kRefused, "--bogus"},
        {{"--restart"}, Request::kRefused, "--restart"},  // the switch is case-sensitive
        {{"--Restart", "file.txt", "--bogus"}, Request::kRefused, "file.txt"},
        {{"--help=yes"}, Request::kRefused, "--help=yes"},
        {{"--tray"}, Request::kRun, "", true},
        {{"--Restart", "--tray"}, Request::kRun, "", true},
        {{"--tray", "--version"}, Request::kVersion, ""},
        {{"--tray", "--bogus"}, Request::kRefused, "--bogus", true},
        {{"--Tray"}, Request::kRefused, "--Tray"},
        {{"--tray=yes"}, Request::kRefused, "--tray=yes"},
    };
    for (const Case& one : cases) {
        const CommandLine read = ReadCommandLine(one.arguments);
        std::string shown;
        // Brackets keep the argument borders visible in a failure message: "--Restart" and
        // "--version" show as [--Restart][--version].
        for (const std::string& argument : one.arguments) {
            shown += "[" + argument + "]";
        }
        EXPECT_EQ(read.request, one.request) << shown;
        EXPECT_EQ(read.refused, one.refused) << shown;
        EXPECT_EQ(read.intoTray, one.intoTray) << shown;
    }
}

// An argument such as "--bogus" is called an unknown option, a bare word such as "file.txt" an
// unexpected argument.
TEST(CommandLineTest, ARefusalNamesTheArgumentAndPointsToTheHelp) {
    EXPECT_EQ(RefusalText({Request::kRefused, "--bogus"}),
              "halden-manager: unknown option: --bogus\nTry 'halden-manager --help'.\n");
    EXPECT_EQ(RefusalText({Request::kRefused, "file.txt"}),
              "halden-manager: unexpected argument: file.txt\nTry 'halden-manager --help'.\n");
}

}  // namespace
}  // namespace halden
