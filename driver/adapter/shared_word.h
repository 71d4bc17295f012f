#pragma once

// A word of the driver that one thread changes while others read or change it too (the line
// poll, the USB completions, the timers, Plug and Play and the control device each run on their
// own): every access is one atomic operation on the whole word. A store releases and a load
// acquires, so a pointer read from one finds the record it names as it was written.

template <typename T>
struct SharedWord {
  T Value;

  operator T() const { return __atomic_load_n(&Value, __ATOMIC_ACQUIRE); }
  // For a pointer: the record it names.
  T operator->() const { return *this; }
  SharedWord& operator=(T value) {
    __atomic_store_n(&Value, value, __ATOMIC_RELEASE);
    return *this;
  }
  // Sets or clears bits; both return the word as it was.
  T Set(T bits) { return __atomic_fetch_or(&Value, bits, __ATOMIC_ACQ_REL); }
  T Clear(T bits) { return __atomic_fetch_and(&Value, static_cast<T>(~bits), __ATOMIC_ACQ_REL); }
  // Replaces `seen` by `wanted`; false, with nothing changed, when the word no longer holds `seen`.
  bool Replace(T seen, T wanted) {
    return __atomic_compare_exchange_n(&Value, &seen, wanted, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
};
