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

TEST(NumberedName, NumberGoesBeforeTheGivenExtension) {
  struct Case {
    const char* name;
    std::size_t ext_size;
    const char* numbered;
  } cases[] = {
      {"b (copy 20.25)", 0, "b (copy 20.25) (2)"},
      {"report (copy 09.05).docx", 5, "report (copy 09.05) (2).docx"},
      {"archive.tar.gz", 7, "archive (2).tar.gz"},
      {"a", 5, " (2)a"},
      {"", 0, " (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name_at(c.name, c.ext_size, 2), c.numbered) << c.name;
}

TEST(NumberedName, ExtensionStartsAtTheLastDotButNotTheFirstCharacter) {
  struct Case {
    const char* name;
    std::size_t ext_size;
  } cases[] = {
      {"report Q3.pdf", 4}, {"notes", 0}, {"archive.tar.gz", 3}, {".profile", 0}, {"a.", 1}, {"", 0}, {"..", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_size(c.name), c.ext_size) << c.name;
}

}  // namespace
}  // namespace varnisk::core
