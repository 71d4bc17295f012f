#pragma once

// The utility's registry wrappers: a key opened on first use with the widest rights the user
// has, and one string value of it. Every failure is thrown as a standard exception with a
// fixed text; callers catch it and treat the value as absent.

#include <string>

#include "platform/core/registry_api.h"
#include "platform/win32/win32_types.h"

class registry_key {
 public:
  registry_key(HKEY root, std::string subkey_path);
  virtual ~registry_key();
  registry_key(const registry_key&) = delete;
  registry_key& operator=(const registry_key&) = delete;

  // Opens root\subkey through the access chain when not open yet; throws std::runtime_error
  // "RegOpenKeyEx() returned error" when every step is refused, and stays unopened then.
  HKEY open();

 private:
  std::string subkey_path_;
  HKEY root_;
  HKEY handle_ = nullptr;
};

class registry_value {
 public:
  // Opens its own handle to the key; an empty name is the key's default value.
  registry_value(HKEY key, std::string name);
  virtual ~registry_value();
  registry_value(const registry_value&) = delete;
  registry_value& operator=(const registry_value&) = delete;

  std::string get_string();
  void set_string(const std::string& text);

 private:
  HKEY handle_ = nullptr;
  std::string name_;
};
