#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/lock.h"

namespace velarion::core {

// Hands out 32-bit values for objects, for records that carry a handle or an address in 32
// bits. A value names its slot and the slot's generation, so a stale or forged value is
// refused rather than resolved to whatever took the slot since. Values are never 0 and are
// multiples of 4, like the system's own handles.
class HandleTable {
 public:
  template <class T>
  std::uint32_t Insert(std::shared_ptr<T> object) {
    return InsertErased(std::static_pointer_cast<void>(std::move(object)), TypeTag<T>());
  }

  // The object behind a value, or null when the value is not live or names another type.
  template <class T>
  std::shared_ptr<T> Lookup(std::uint32_t value) const {
    return std::static_pointer_cast<T>(LookupErased(value, TypeTag<T>()));
  }

  // Removes a live value; false when it was not live (a double close).
  bool Remove(std::uint32_t value);
  std::size_t size() const;

 private:
  using Tag = const void*;
  template <class T>
  static Tag TypeTag() {
    static const char tag = 0;
    return &tag;
  }
  struct Slot {
    std::shared_ptr<void> object;
    Tag type = nullptr;
    std::uint32_t generation = 0;
  };
  static constexpr std::uint32_t kSlotBits = 18;

  std::uint32_t InsertErased(std::shared_ptr<void> object, Tag type);
  std::shared_ptr<void> LookupErased(std::uint32_t value, Tag type) const;
  const Slot* Find(std::uint32_t value) const VEL_REQUIRES(lock_);

  mutable Lock lock_;
  std::vector<Slot> slots_ VEL_GUARDED_BY(lock_);
  std::vector<std::uint32_t> free_ VEL_GUARDED_BY(lock_);
  std::size_t live_ VEL_GUARDED_BY(lock_) = 0;
};

}  // namespace velarion::core
