/*
 * Checks how a session title is made fit to show: control and direction marks are removed, runs of
 * spaces become one, the ends are trimmed, 100 characters are cut to 80, and a title with nothing
 * left becomes "Varnisk Hub".
 */
#include <gtest/gtest.h>

#include "commands/account_commands.h"

using varnisk::commands::session_display_title;

TEST(SessionDisplayTitle, CleansCollapsesAndCuts) {
  const std::string hundred(100, 'x');
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Acme   Corp", "Acme Corp"},
      {"  Acme\tCorp \u3000", "AcmeCorp"},  // the tab is a control character: removed, not a separator
      {"Acme\nCorp", "AcmeCorp"},
      {"\u202eAcme\u200f Corp\u2069", "Acme Corp"},
      {"Acme\u00a0\u2003Corp", "Acme Corp"},
      {hundred, std::string(80, 'x')},
      {"Çağrı Ağ Hizmetleri", "Çağrı Ağ Hizmetleri"},
      {"   ", "Varnisk Hub"},
      {"\x01\x7f\xc2\x85", "Varnisk Hub"},
      {"", "Varnisk Hub"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_display_title(c.input), c.expected) << c.input;
}
