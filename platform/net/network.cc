/*
 * Keeps the table of which network belongs to which machine, and converts addresses to and from
 * dotted text. CurrentNetwork looks up the current machine and falls back to one shared host
 * network, made at its first use. One lock guards both the table and the host network.
 */
#include "platform/net/network.h"

#include <charconv>
#include <map>

#include "platform/core/lock.h"
#include "platform/core/machine.h"

namespace velarion::net {

namespace {

struct Attached {
  // The root tells a machine apart from a later one made at the same address.
  std::filesystem::path root;
  std::shared_ptr<Network> network;
};

struct Registry {
  core::Lock lock;
  std::map<const core::Machine*, Attached> attached VEL_GUARDED_BY(lock);
  std::shared_ptr<Network> host VEL_GUARDED_BY(lock);
};

Registry& Networks() {
  // Allocated and never freed, so the registry stays usable for code that runs while other static
  // objects are being destroyed.
  static Registry& registry = *new Registry;
  return registry;
}

}  // namespace

Network& CurrentNetwork() {
  Registry& registry = Networks();
  const core::Machine* machine = core::Machine::CurrentOrNull();
  core::LockGuard guard(registry.lock);
  if (machine != nullptr) {
    auto found = registry.attached.find(machine);
    // The address alone is not enough: an entry left by an ended machine may match a new one at
    // the same place, and then the differing root sends the caller to the host network. The
    // reference returned does not keep an attached network alive after it is detached or replaced.
    if (found != registry.attached.end() && found->second.root == machine->root()) return *found->second.network;
  }
  if (!registry.host) registry.host = MakeHostNetwork();
  return *registry.host;
}

void AttachNetwork(core::Machine& machine, std::shared_ptr<Network> network) {
  Registry& registry = Networks();
  core::LockGuard guard(registry.lock);
  registry.attached[&machine] = {machine.root(), std::move(network)};
}

void DetachNetwork(core::Machine& machine) {
  Registry& registry = Networks();
  core::LockGuard guard(registry.lock);
  registry.attached.erase(&machine);
}

std::string FormatIpv4(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  Ipv4 address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most three digits keep the value below 1000, so the conversion cannot overflow and its
    // result needs no check.
    if (digits == 0 || digits > 3) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

}  // namespace velarion::net
