/*
 * Opens registry keys by trying ever narrower access rights, and reads or writes one string value
 * through such a handle. Each object owns the handle it opened and closes it on destruction.
 * Failures surface as exceptions, so a returned handle or text is the result of successful calls.
 */
#include "utility/core/registry_wrappers.h"

#include <stdexcept>
#include <vector>

namespace {

// From the widest rights to the narrowest, so that a user who may not write still reads.
constexpr REGSAM kAccessChain[] = {
    KEY_ALL_ACCESS,
    KEY_WRITE,
    READ_CONTROL | KEY_SET_VALUE,
    KEY_READ,
    KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
};

HKEY OpenThroughAccessChain(HKEY root, const std::string& subkey) {
  for (REGSAM access : kAccessChain) {
    HKEY handle = nullptr;
    // The first access the system grants wins; a subkey that does not exist fails at every step
    // and ends in the throw below.
    if (RegOpenKeyEx(root, subkey.c_str(), 0, access, &handle) == ERROR_SUCCESS) return handle;
  }
  throw std::runtime_error("RegOpenKeyEx() returned error");
}

}  // namespace

registry_key::registry_key(HKEY root, std::string subkey_path) : subkey_path_(std::move(subkey_path)), root_(root) {}

registry_key::~registry_key() {
  if (handle_ != nullptr) RegCloseKey(handle_);
}

HKEY registry_key::open() {
  // A throw leaves the handle null, so a later call tries the whole chain again.
  if (handle_ == nullptr) handle_ = OpenThroughAccessChain(root_, subkey_path_);
  return handle_;
}

registry_value::registry_value(HKEY key, std::string name) : name_(std::move(name)) {
  if (key == nullptr) throw std::invalid_argument("Error: key cannot be NULL");
  // An empty subkey opens the same key anew, so this object does not depend on how long the caller
  // keeps its handle.
  handle_ = OpenThroughAccessChain(key, "");
}

registry_value::~registry_value() {
  if (handle_ != nullptr) RegCloseKey(handle_);
}

std::string registry_value::get_string() {
  DWORD type = REG_NONE;
  DWORD size = 0;
  // With no buffer, the call reports only the type and the size in bytes, which sizes the buffer
  // below.
  if (RegQueryValueEx(handle_, name_.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    throw std::runtime_error("Error: RegQueryValueEx() failed");
  }
  if (type != REG_SZ) throw std::range_error("Error: this value is not a string");
  if (size == 0) return "";
  std::vector<BYTE> data(size);
  if (RegQueryValueEx(handle_, name_.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    throw std::runtime_error("Error: RegQueryValueEx() failed");
  }
  // Up to the first NUL and never past what was read: a value stored without its NUL gives
  // all of its bytes.
  std::size_t length = 0;
  while (length < size && data[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(data.data()), length);
}

void registry_value::set_string(const std::string& text) {
  // The size counts the closing NUL: "abc" is stored as 4 bytes, and get_string gives back 3.
  if (RegSetValueEx(handle_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS) {
    throw std::runtime_error("Error: cannot set registry value");
  }
}
