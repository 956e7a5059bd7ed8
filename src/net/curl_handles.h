#pragma once
// Owners of libcurl handles, so no early return leaks one.
#include <curl/curl.h>

#include <memory>

namespace varnisk::net {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace varnisk::net
