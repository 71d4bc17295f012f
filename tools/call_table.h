#pragma once

// The export caller's call tables: for each library the caller knows, its file name, how it is
// loaded as a module of the process, and each export with its parameters taken from the
// library's public header by the compiler (a window handle, strings, integers, and in/out
// buffers of the size the header states; an export returns int or nothing). A call is prepared from texts (a command line or a
// script), every argument checked, and run only when all of them hold.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/user/user_types.h"

namespace velarion::tools {

enum class ParameterKind { Window, String, Integer, Buffer };

struct Parameter {
  ParameterKind kind;
  int buffer_size = 0;  // a buffer's bytes, the NUL included
};

// One argument as the export gets it.
struct Argument {
  ParameterKind kind = ParameterKind::String;
  bool new_window = false;  // a window handle: one the caller makes, else null
  std::string text;         // a string
  std::int32_t integer = 0;
  std::vector<char> buffer;  // exactly the parameter's buffer_size bytes
};

struct ExportEntry {
  std::string_view name;
  std::vector<Parameter> parameters;
  // Calls `function` (the export found under the name) with the arguments, which match the
  // parameters; `window` stands for every window argument that asked for one. An export that
  // returns nothing gives 0.
  int (*invoke)(FARPROC function, std::vector<Argument>& arguments, HWND window);
  bool returns_value = true;
  // The function linked into the caller, which a library of plain functions registers as its
  // export under the name (LoadLinkedLibrary).
  FARPROC linked = nullptr;
};

struct LibraryEntry {
  std::string_view file_name;  // "setupwiz.dll"
  // Loads it as a module of the process (registering it first); null when it cannot be.
  HMODULE (*load)();
  std::vector<ExportEntry> exports;
  // Its exports run on a thread of their own, which they may end (the settings library's do
  // on 98 and Me); a page on it gets its answers there.
  bool own_thread = false;
};

// The libraries the caller knows.
std::span<const LibraryEntry> Libraries();
// Registers a library of plain functions linked into the caller as a module under its file
// name, each export the entry's linked function, and loads it; null when it cannot be loaded.
HMODULE LoadLinkedLibrary(std::string_view file_name, const std::vector<ExportEntry>& exports);
// By file name, with or without ".dll", any case.
const LibraryEntry* FindLibrary(std::string_view name);
const ExportEntry* FindExport(const LibraryEntry& library, std::string_view name);

struct PreparedCall {
  const LibraryEntry* library = nullptr;
  const ExportEntry* entry = nullptr;
  std::vector<Argument> arguments;
};
// The call, or nullopt with the refusal in *refusal: an unknown library or export, a wrong
// count, a window that is neither 0 nor "new", a number that does not parse as a signed 32-bit
// decimal, a buffer's initial text (with its NUL) above the header's size.
std::optional<PreparedCall> PrepareCall(std::string_view library, std::string_view export_name,
                                        const std::vector<std::string>& texts, std::string* refusal);

struct CallOutcome {
  bool found = false;  // the export was there in the loaded module
  int result = 0;
  bool ended_thread = false;  // it ended its own thread instead of returning
  // Each buffer argument's text after the call: its 1-based position and the text up to its NUL.
  std::vector<std::pair<int, std::string>> buffers;
};
// `on_thread` runs first on the thread the export runs on (the caller's, or its own).
CallOutcome RunCall(PreparedCall& call, HWND window, const std::function<void()>& on_thread = {});

// How the header's types become parameters.
namespace call_table {

template <typename T>
constexpr ParameterKind KindOf() {
  if constexpr (std::is_same_v<T, HWND>) {
    return ParameterKind::Window;
  } else if constexpr (std::is_same_v<T, LPCSTR>) {
    return ParameterKind::String;
  } else if constexpr (std::is_same_v<T, int>) {
    return ParameterKind::Integer;
  } else {
    static_assert(std::is_same_v<T, LPSTR>, "an export parameter the caller cannot give");
    return ParameterKind::Buffer;
  }
}

template <typename T>
T Give(Argument& argument, HWND window) {
  if constexpr (std::is_same_v<T, HWND>) {
    return argument.new_window ? window : nullptr;
  } else if constexpr (std::is_same_v<T, LPCSTR>) {
    return argument.text.c_str();
  } else if constexpr (std::is_same_v<T, int>) {
    return argument.integer;
  } else {
    return argument.buffer.data();
  }
}

template <typename Signature>
struct Maker;

template <typename Result, typename... Args>
struct Maker<Result (*)(Args...)> {
  static_assert(std::is_same_v<Result, int> || std::is_void_v<Result>, "an export returns int or nothing");
  static constexpr bool kReturnsValue = !std::is_void_v<Result>;
  static constexpr int kBuffers = (0 + ... + (KindOf<Args>() == ParameterKind::Buffer ? 1 : 0));

  static std::vector<Parameter> Parameters(std::initializer_list<int> sizes) {
    std::vector<Parameter> parameters{Parameter{KindOf<Args>()}...};
    auto size = sizes.begin();
    for (Parameter& parameter : parameters) {
      if (parameter.kind == ParameterKind::Buffer) parameter.buffer_size = *size++;
    }
    return parameters;
  }
  template <std::size_t... I>
  static int Call(Result (*function)(Args...), [[maybe_unused]] std::vector<Argument>& arguments,
                  [[maybe_unused]] HWND window, std::index_sequence<I...>) {
    if constexpr (kReturnsValue) {
      return function(Give<Args>(arguments[I], window)...);
    } else {
      function(Give<Args>(arguments[I], window)...);
      return 0;
    }
  }
  static int Invoke(FARPROC function, std::vector<Argument>& arguments, HWND window) {
    if (arguments.size() != sizeof...(Args)) return 0;
    auto typed = reinterpret_cast<Result (*)(Args...)>(function);
    return Call(typed, arguments, window, std::index_sequence_for<Args...>{});
  }
};

// An entry for the export F, with the header's size for each of its buffers in order; the
// compiler refuses an entry whose sizes do not match its buffers.
template <auto F, int... BufferSizes>
ExportEntry Entry(std::string_view name) {
  using M = Maker<decltype(F)>;
  static_assert(M::kBuffers == sizeof...(BufferSizes), "give the header's size of every buffer");
  return ExportEntry{name, M::Parameters({BufferSizes...}), &M::Invoke, M::kReturnsValue,
                     reinterpret_cast<FARPROC>(F)};
}

}  // namespace call_table
}  // namespace velarion::tools
