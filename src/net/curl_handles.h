#pragma once
// Owners of libcurl handles, so no early return leaks one, and the socket
// callback every handle of ours uses.
#include <curl/curl.h>
#include <sys/socket.h>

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

// libcurl (7.88) opens its connections without close-on-exec, so every process
// the program starts would inherit them; this opens them with it.
inline curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}
inline void use_close_on_exec_sockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
}

// curl_easy_perform with every socket and socket pair it makes on this thread
// close-on-exec, also those libcurl makes for itself: the multi handle's wake-up pair
// of a handle's first transfer (it lives as long as the handle: the event stream's
// whole connection), the threaded resolver's pair for every name it looks up and its
// IPv6 probe. No option reaches those, and marking them afterwards would race with a
// process started on another thread (WebKit starts its helpers whenever a page needs
// one). The one way the program runs a libcurl transfer.
CURLcode perform_close_on_exec(CURL* easy);

}  // namespace varnisk::net
