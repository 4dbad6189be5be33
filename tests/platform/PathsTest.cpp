// Paths as each system writes them: what splits a path and what makes it
// independent of the current folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"

namespace {

struct Case {
  std::string path;
  bool absolute;
};

#ifdef _WIN32
const Case kCases[] = {
    {"C:\\tools\\roots.pem", true},
    {"c:/tools/roots.pem", true},
    {"Z:\\", true},
    {"\\\\server\\share\\roots.pem", true},
    {"\\roots.pem", true},
    {"/tmp/roots.pem", true},
    {"roots.pem", false},
    {"certs\\roots.pem", false},
    {"C:roots.pem", false},
    {"1:\\roots.pem", false},
    {"", false},
};
const bool kBackslashSeparates = true;
#else
const Case kCases[] = {
    {"/etc/ssl/roots.pem", true},
    {"/", true},
    {"roots.pem", false},
    {"certs/roots.pem", false},
    {"C:\\tools\\roots.pem", false},
    {"\\roots.pem", false},
    {"", false},
};
const bool kBackslashSeparates = false;  // a file name may hold one
#endif

}  // namespace

TEST(Paths, TellsAbsolutePathsFromRelativeOnes) {
  for (const Case& c : kCases) EXPECT_EQ(platform::IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(Paths, SeparatorsAreTheSystems) {
  EXPECT_TRUE(platform::IsPathSeparator('/'));
  EXPECT_EQ(platform::IsPathSeparator('\\'), kBackslashSeparates);
  EXPECT_FALSE(platform::IsPathSeparator(':'));
  EXPECT_FALSE(platform::IsPathSeparator('.'));
}
