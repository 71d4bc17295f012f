/*
 * Hands out 32-bit values that stand for shared objects and checks them on the way back. A value
 * carries a slot number and that slot's generation, so one kept after Remove does not reach the
 * slot's next object. Freed slots are reused before the table grows, and one lock guards all of
 * it.
 */
#include "platform/core/handle_table.h"

#include <stdexcept>

namespace velarion::core {

// A value is (generation << (kSlotBits + 2)) | (slot + 1) << 2: slot 0 never gives value 0,
// and the low two bits stay clear.
std::uint32_t HandleTable::InsertErased(std::shared_ptr<void> object, Tag type) {
  LockGuard guard(lock_);
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() + 1 >= (1u << kSlotBits)) throw std::length_error("handle table is full");
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& entry = slots_[slot];
  entry.object = std::move(object);
  entry.type = type;
  // The generation wraps within its bits and skips 0, so an old value can match again only after a
  // full round of reuses of its slot.
  entry.generation = (entry.generation + 1) & ((1u << (32 - kSlotBits - 2)) - 1);
  if (entry.generation == 0) entry.generation = 1;
  ++live_;
  return (entry.generation << (kSlotBits + 2)) | ((slot + 1) << 2);
}

const HandleTable::Slot* HandleTable::Find(std::uint32_t value) const {
  if ((value & 3) != 0) return nullptr;
  std::uint32_t slot_plus_one = (value >> 2) & ((1u << kSlotBits) - 1);
  if (slot_plus_one == 0 || slot_plus_one > slots_.size()) return nullptr;
  const Slot& entry = slots_[slot_plus_one - 1];
  // Remove leaves the generation as it is, so until the slot is reused the empty object is what
  // rejects a removed value.
  if (!entry.object || entry.generation != value >> (kSlotBits + 2)) return nullptr;
  return &entry;
}

std::shared_ptr<void> HandleTable::LookupErased(std::uint32_t value, Tag type) const {
  LockGuard guard(lock_);
  const Slot* entry = Find(value);
  if (entry == nullptr || entry->type != type) return nullptr;
  return entry->object;
}

bool HandleTable::Remove(std::uint32_t value) {
  std::shared_ptr<void> released;  // destroyed after the lock is dropped
  LockGuard guard(lock_);
  const Slot* entry = Find(value);
  if (entry == nullptr) return false;
  std::uint32_t slot = ((value >> 2) & ((1u << kSlotBits) - 1)) - 1;
  released = std::move(slots_[slot].object);
  slots_[slot].type = nullptr;
  free_.push_back(slot);
  --live_;
  return true;
}

std::size_t HandleTable::size() const {
  LockGuard guard(lock_);
  return live_;
}

}  // namespace velarion::core
