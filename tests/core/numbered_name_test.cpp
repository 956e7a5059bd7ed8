#include "core/numbered_name.h"

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

TEST(NumberedName, NumberGoesBeforeTheLastExtension) {
  struct Case {
    const char* name;
    int n;
    const char* numbered;
  } cases[] = {
      {"report Q3.pdf", 1, "report Q3 (1).pdf"},
      {"notes", 1, "notes (1)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".profile", 2, ".profile (2)"},
      {"a.", 3, "a (3)."},
      {"", 999, " (999)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered) << c.name;
}

}  // namespace
}  // namespace varnisk::core
