/*
 * Serves a connect page and its script from strings compiled into the program. The returned page
 * source cleans up the requested path, tries a few keys in the table and ends at the connect page,
 * so an unknown path still shows something usable. The page reads the settings when it loads and
 * sends the typed server address when the form is submitted.
 */
#include "app/builtin_pages.h"

#include <map>

namespace varnisk::app {
namespace {

// The policy lets scripts come only from the page's own origin, so the code has to stay in
// /connect.js: an inline script would not run. Styles are the reverse: the inline block is
// allowed, a style sheet file is not.
constexpr const char* kConnectPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; style-src 'unsafe-inline'; script-src 'self'">
<title>Varnisk Hub</title>
<style>
  body { font-family: sans-serif; background: #f4f6f8; color: #1c2430; display: grid; place-items: center;
         height: 100vh; margin: 0; }
  main { background: #fff; padding: 32px 40px; border-radius: 12px; box-shadow: 0 2px 12px #0002; width: 420px; }
  h1 { font-size: 22px; margin: 0 0 16px; }
  input { width: 100%; box-sizing: border-box; padding: 10px; font-size: 15px; border: 1px solid #b8c2cc;
          border-radius: 6px; }
  button { margin-top: 12px; padding: 10px 18px; font-size: 15px; border: 0; border-radius: 6px;
           background: #2457c5; color: #fff; }
  #version { color: #6b7785; font-size: 13px; margin-top: 16px; }
  #error { color: #b3261e; min-height: 1.2em; margin-top: 8px; }
</style></head>
<body><main>
  <h1>Connect to your server</h1>
  <form id="form"><input id="server" placeholder="https://hub.example.org" autofocus>
  <div id="error"></div><button type="submit">Connect</button></form>
  <div id="version" hidden></div>
</main><script src="/connect.js"></script></body></html>
)HTML";

// Without the IPC object the page still loads, and only a submit reports "unreachable". A null
// server leaves the field empty with its placeholder showing. The outcome of get_settings is also
// written to the body's data-settings attribute, as "ok" or "failed: ...".
constexpr const char* kConnectScript = R"JS((() => {
  const api = window.__varniskIpc;
  const version = document.getElementById('version');
  const field = document.getElementById('server');
  const error = document.getElementById('error');
  if (api) {
    api.invoke('get_settings').then((s) => {
      version.textContent = 'Version ' + s.version;
      version.hidden = false;
      if (s.server) field.value = s.server;
      document.body.dataset.settings = 'ok';
    }, (e) => { document.body.dataset.settings = 'failed: ' + e; });
  }
  document.getElementById('form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!api) { error.textContent = 'unreachable'; return; }
    api.invoke('set_server', { url: field.value }).catch((e) => { error.textContent = String(e); });
  });
})();
)JS";

const std::map<std::string, platform::LocalPage>& table() {
  static const std::map<std::string, platform::LocalPage> pages = {
      {"/index.html", {"text/html; charset=utf-8", kConnectPage}},
      {"/connect.js", {"text/javascript; charset=utf-8", kConnectScript}},
  };
  return pages;
}

}  // namespace

platform::PageSource builtin_pages() {
  return [](const std::string& request) -> std::optional<platform::LocalPage> {
    std::string path = request;
    // Drops one trailing slash but keeps a lone "/", which the next line maps to the index page.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path == "/") path = "/index.html";
    const auto& pages = table();
    // The first hit wins, so order matters: "/help/" becomes "/help" and tries "/help",
    // "/help.html", "/help/index.html", then "/index.html". The nullopt below is reached only if
    // the table loses its index entry.
    for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
      if (auto it = pages.find(key); it != pages.end()) return it->second;
    }
    return std::nullopt;
  };
}

}  // namespace varnisk::app
