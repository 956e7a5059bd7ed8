// Developer tool: evaluates a PAC script for a list of URLs with the program's own engine,
// prelude and host functions, and prints one answer per line.
//   pac_eval SCRIPT URL...        (SCRIPT: a path or a file/http/https URL; URLs also from stdin)
#include <iostream>
#include <string>

#include "net/pac_loader.h"
#include "pac/pac_engine.h"
#include "pac/pac_resolver.h"

int main(int argc, char** argv) {
  using namespace varnisk;
  if (argc < 2) {
    std::cerr << "usage: pac_eval SCRIPT [URL...]  (URLs are read from standard input when none are given)\n";
    return 2;
  }
  const auto location = net::resolve_pac_location(argv[1]);
  if (!location) {
    std::cerr << "not a PAC location: " << argv[1] << "\n";
    return 2;
  }
  auto script = net::load_pac_script(*location, std::nullopt);
  if (!script) {
    std::cerr << "PAC yüklenemedi: " << script.error() << "\n";
    return 1;
  }
  auto engine = pac::load_pac_engine_from_text(std::move(script.value()));
  if (!engine) {
    std::cerr << "PAC yüklenemedi: " << engine.error() << "\n";
    return 1;
  }
  auto evaluate = [&](const std::string& url) {
    const auto key = pac::pac_cache_key(url);
    if (!key) {
      std::cout << url << "\tDIRECT\t(no host)\n";
      return;
    }
    auto raw = (*engine)->evaluate(key->key, key->host);
    if (!raw) {
      std::cout << url << "\tDIRECT\t(error: " << raw.error() << ")\n";
      return;
    }
    const auto answer = pac::parse_pac_answer(*raw);
    std::cout << url << "\t" << (answer ? *answer : "DIRECT") << "\t" << *raw << "\n";
  };
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) evaluate(argv[i]);
  } else {
    for (std::string line; std::getline(std::cin, line);)
      if (!line.empty()) evaluate(line);
  }
  return 0;
}
