#include "core/json.h"

#include "core/json_errors.h"

namespace varnisk::core {
namespace {

// Builds the document by hand so that a repeated key can be seen (the library's
// own DOM parser silently keeps the last value). Each open container keeps only
// its value and its pending key; a key path is put together from the stack only
// when it has to be reported, so deep input costs no copies.
class StrictSax final : public nlohmann::json_sax<Json> {
 public:
  StrictSax(const StrictJsonOptions& options, bool any_duplicate_wins)
      : options_(options), any_duplicate_wins_(any_duplicate_wins) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    if (!any_duplicate_wins_ && frame.value.contains(k)) {
      const auto path = path_of(stack_.size() - 1);
      if (!options_.last_duplicate_wins || !options_.last_duplicate_wins(path)) {
        repeated_key_ = k;
        return fail_with("repeated key \"" + k + "\"" + (path.empty() ? std::string() : " in " + joined(path)));
      }
    }
    frame.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  const std::optional<std::string>& repeated_key() const { return repeated_key_; }

 private:
  struct Frame {
    Json value;
    std::string key;  // pending key inside an object
  };

  // The key path of the container at stack index `depth` from the root.
  std::vector<std::string> path_of(std::size_t depth) const {
    std::vector<std::string> path;
    path.reserve(depth);
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& frame = stack_[i];
      path.push_back(frame.value.is_object() ? frame.key : std::to_string(frame.value.size()));
    }
    return path;
  }

  static std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& part : path) out += (out.empty() ? "" : ".") + part;
    return out;
  }

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (Frame& frame = stack_.back(); frame.value.is_object()) {
      frame.value[frame.key] = std::move(value);
    } else {
      frame.value.push_back(std::move(value));
    }
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= options_.max_depth) {
      return fail_with("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const StrictJsonOptions& options_;
  const bool any_duplicate_wins_;
  std::vector<Frame> stack_;
  Json root_;
  std::string error_;
  std::optional<std::string> repeated_key_;
};

// The library's reader takes a NUL byte for the end of its input: `{"a":1}`, a NUL and anything
// after it would read as `{"a":1}`. JSON has no raw NUL anywhere (a string writes it \u0000),
// so a document holding one is refused whole, wherever it stands.
Status refuse_nul_bytes(std::string_view text) {
  if (const auto at = text.find('\0'); at != std::string_view::npos) {
    return fail("byte " + std::to_string(at) + ": a NUL byte in the document");
  }
  return {};
}

// Runs `sax` over the text; false with the error in the sax when the document is refused.
Result<bool> run_sax(std::string_view text, StrictSax& sax) {
  if (auto clean = refuse_nul_bytes(text); !clean) return fail(clean.error());
  try {
    return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
  } catch (const std::exception& e) {  // the library throws for some malformed input
    return fail(std::string(e.what()));
  }
}

Result<Json> run_reader(std::string_view text, const StrictJsonOptions& options, bool any_duplicate_wins) {
  StrictSax sax(options, any_duplicate_wins);
  auto ok = run_sax(text, sax);
  if (!ok) return fail(ok.error());
  if (!*ok) return fail(sax.error().empty() ? std::string("not a JSON document") : sax.error());
  return sax.take();
}

}  // namespace

Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before the document");
  return run_reader(text, options, /*any_duplicate_wins=*/false);
}

Result<Json> parse_json(std::string_view text) {
  static const StrictJsonOptions defaults;
  return run_reader(text, defaults, /*any_duplicate_wins=*/true);
}

std::optional<std::string> first_repeated_key(std::string_view text) {
  static const StrictJsonOptions defaults;
  StrictSax sax(defaults, /*any_duplicate_wins=*/false);
  (void)run_sax(text, sax);
  return sax.repeated_key();
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string json_type_error(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

}  // namespace varnisk::core
