/*
 * Carries either a value or an error in one return object. A function returns a plain value or
 * fail(...), whose Unexpected converts to a Result of whatever value type, as long as the error
 * type can be built from it. Callers test ok() before they touch value() or error().
 */
#pragma once
// Failures are values: every fallible operation across a module boundary
// returns a Result. The error type defaults to the text a page or a log sees.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace varnisk {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// Literals and const char* constants land here instead of in the template, so the error owns its
// text and not just a pointer.
inline Unexpected<std::string> fail(const char* error) { return {std::string(error)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  // Chosen by index, not by type, because value and error may both be std::string.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Unexpected<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(v_); }

  template <typename U>
  T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

 private:
  std::variant<T, E> v_;
};

// For operations that produce nothing but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Unexpected<F> e) : error_(E(std::move(e.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }

 private:
  E error_{};
  // Kept apart from the text, so a failure with an empty message is still a failure.
  bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace varnisk
