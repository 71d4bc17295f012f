/*
 * Defines an IoManager that refers to its kernel without owning it.
 */
#pragma once

namespace velarion::kernel {

class Kernel;

class IoManager {
 public:
  explicit IoManager(Kernel& kernel) : kernel_(kernel) {}
  void Shutdown() {}

 private:
  [[maybe_unused]] Kernel& kernel_;
};

}  // namespace velarion::kernel
