#include <gtest/gtest.h>

#include "app/ProgramVersion.h"

namespace halden {
namespace {

TEST(ProgramVersionTest, AboutBoxText) {
    EXPECT_EQ(FormatFileVersion(FileVersion{2, 1, 3, 4}), "2.1.3.4");
    EXPECT_EQ(FormatFileVersion(FileVersion{2, 0, 0, 7}), "2.0.0.7");
    EXPECT_EQ(FormatFileVersion(FileVersion{2, 0, 0, 0}), "2.0");  // only the upper half is set
    EXPECT_EQ(FormatFileVersion(std::nullopt), "1.0.0.0");
    EXPECT_EQ(FormatFileVersion(ProgramFileVersion()), "2.0");
    EXPECT_EQ(VersionLine(), "Halden Manager version 2.0");
}

}  // namespace
}  // namespace halden
