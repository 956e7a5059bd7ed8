#pragma once
// The local pages the program serves until the page table is wired in: a
// small connect page that calls get_settings, and the lookup rules of the
// local origin.
#include "platform/local_pages.h"

namespace varnisk::app {

platform::PageSource builtin_pages();

}  // namespace varnisk::app
