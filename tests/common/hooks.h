// Test hooks set for one scope: whatever ends the scope (a failed ASSERT included)
// puts the old value back, so that no later test, and no thread of a single-process
// run, meets a hook it did not set.
#pragma once
#include <atomic>
#include <functional>
#include <utility>

namespace korvel_test {

// Sets a hook variable (plain or atomic) to value, restoring the old one at the end.
template <typename T>
class HookGuard {
 public:
  template <typename V>
  HookGuard(T& hook, V value) : hook_(hook), saved_(hook) {
    hook_ = value;
  }
  ~HookGuard() { hook_ = saved_; }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;

 private:
  T& hook_;
  T saved_;
};

template <typename T>
class HookGuard<std::atomic<T>> {
 public:
  template <typename V>
  HookGuard(std::atomic<T>& hook, V value) : hook_(hook), saved_(hook.load()) {
    hook_ = value;
  }
  ~HookGuard() { hook_ = saved_; }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;

 private:
  std::atomic<T>& hook_;
  T saved_;
};

template <typename T, typename V>
HookGuard(T&, V) -> HookGuard<T>;

// Runs fn when the scope ends: for hooks that are set through a call.
class OnScopeExit {
 public:
  explicit OnScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OnScopeExit() {
    if (fn_) fn_();
  }
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;

 private:
  std::function<void()> fn_;
};

}  // namespace korvel_test
