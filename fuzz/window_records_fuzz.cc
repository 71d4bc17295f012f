// The records other processes leave in run/ for the window system: message datagrams,
// published windows and the registered-message table. None may crash the reader, and what is
// accepted must hold together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/user/cross_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::ui;
  auto bytes = std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size);
  if (auto record = DecodeWindowMessage(bytes); record && (record->kind < 1 || record->kind > 4)) std::abort();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto entry = ParsePublishedWindow(text); entry && entry->pid <= 0) std::abort();
  for (const auto& [number, name] : ParseRegisteredMessages(text)) {
    if (number < 0xC000 || number > 0xFFFF || name.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
