/*
 * Checks the JSON form and the busy flag of update statuses against one table.
 */
#include <gtest/gtest.h>

#include "state/update_status.h"

namespace varnisk::state {
namespace {

TEST(UpdateStatus, SerialisesWithThePhaseFirst) {
  using namespace update_phase;
  // The JSON is compared as exact text, so key order and spacing count, and an unset percent
  // appears as null. Checking, downloading and installing are busy; an available update or a
  // failed one is not. Managed is qualified because the enclosing namespace has a type of the same
  // name.
  struct Case {
    UpdateStatus status;
    const char* json;
    bool busy;
  } cases[] = {
      {Idle{}, R"({"phase":"idle"})", false},
      {Checking{}, R"({"phase":"checking"})", true},
      {UpToDate{}, R"({"phase":"up_to_date"})", false},
      {Available{"2.1.0"}, R"({"phase":"available","version":"2.1.0"})", false},
      {update_phase::Managed{}, R"({"phase":"managed"})", false},
      {Failed{UpdateFailure::NoServer}, R"({"phase":"failed","reason":"no_server"})", false},
      {Failed{UpdateFailure::Signature}, R"({"phase":"failed","reason":"signature"})", false},
      {Downloading{42}, R"({"phase":"downloading","percent":42})", true},
      {Downloading{}, R"({"phase":"downloading","percent":null})", true},
      {Installing{}, R"({"phase":"installing"})", true},
      {InstallFailed{UpdateFailure::Other}, R"({"phase":"install_failed","reason":"other"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_update_status(c.status), c.json);
    EXPECT_EQ(is_busy(c.status), c.busy) << c.json;
  }
}

}  // namespace
}  // namespace varnisk::state
