#pragma once
// A value computed once, on first demand, by whichever thread asks first; later askers wait.
// The outcome stays: every caller gets the same value, or the same failure rethrown.

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace helpsite {

template <class T>
class OnceCell {
 public:
  explicit OnceCell(std::function<T()> make) : make_(std::move(make)) {}
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Returns the value, computing it on the first call; rethrows the failure of that
  // computation to this and every later caller. Never computes twice.
  const T& get() {
    // std::call_once alone would retry after a throw, so the failure is caught and kept.
    std::call_once(once_, [this] {
      try {
        value_.emplace(make_());
      } catch (...) {
        failure_ = std::current_exception();
      }
      make_ = nullptr;
    });
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }

 private:
  std::once_flag once_;
  std::function<T()> make_;
  std::optional<T> value_;
  std::exception_ptr failure_;
};

}  // namespace helpsite
