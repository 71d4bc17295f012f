/*
 * Turns a library name, an export name and a list of texts into a checked call, and runs it. The
 * table built here gives each library a loader and entries whose parameter kinds come from the
 * linked functions' own types. PrepareCall finds both names in that table and converts each text
 * by its parameter's kind; RunCall then loads the library, looks the export up by name, and
 * invokes it on the caller's thread or on one made for the call. A prepared call points into the
 * table and owns its buffers, which the export writes in place, so a second run starts from what
 * the first one left there.
 */
#include "tools/call_table.h"

#include <charconv>

#include "platform/core/text.h"
#include "platform/net/net_modules.h"
#include "platform/setup/ras.h"
#include "platform/setup/shell_namespace.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"
#include "setup/helpers/tvxinst.h"
#include "setup/helpers/tvxnicvw.h"
#include "setup/helpers/tvxusbvw.h"
#include "setup/maint/adcvlx32.h"
#include "setup/maint/settings_library.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"

namespace velarion::tools {
namespace {

using call_table::Entry;

// setupwiz: its exports as setupwiz.h declares them, its buffers of the sizes stated there.
LibraryEntry Setupwiz() {
  // The sizes after a function go to its LPSTR parameters from left to right: in
  // DrawMFCDialogCountryISP the first buffer gets kProviderListSize and the second
  // kCountryAnswerSize. A wrong number of sizes does not compile, but two sizes in the wrong order
  // do, and PrepareCall would then allocate the wrong lengths.
  return LibraryEntry{
      "setupwiz.dll",
      [] {
        // Loading registers it and gives its module state its instance.
        setupwiz::WizardModuleState();
        return LoadLibrary("setupwiz.dll");
      },
      {
          Entry<&DrawMFCDialogWelcome>("DrawMFCDialogWelcome"),
          Entry<&DrawMFCDialogLicense>("DrawMFCDialogLicense"),
          Entry<&DrawMFCDialogReport>("DrawMFCDialogReport"),
          Entry<&DrawMFCDialogQuestion>("DrawMFCDialogQuestion"),
          Entry<&DrawMFCDialogMessage>("DrawMFCDialogMessage"),
          Entry<&DrawMFCDialogOptions2, setupwiz::kProductBufferSize>("DrawMFCDialogOptions2"),
          Entry<&DrawMFCDialogOptions3, setupwiz::kMaintenanceAnswerSize>("DrawMFCDialogOptions3"),
          Entry<&DrawMFCDialogOptions3_1>("DrawMFCDialogOptions3_1"),
          Entry<&DrawMFCDialogOptions3_2, setupwiz::kMaintenanceAnswerSize>("DrawMFCDialogOptions3_2"),
          Entry<&DrawMFCDialogFinish>("DrawMFCDialogFinish"),
          Entry<&DrawMFCDialogFinishBoot, setupwiz::kRestartAnswerSize>("DrawMFCDialogFinishBoot"),
          Entry<&GetOS>("GetOS"),
          Entry<&UpdateReportFile>("UpdateReportFile"),
          Entry<&CloseApp>("CloseApp"),
          Entry<&TvxAskOptChkBox>("TvxAskOptChkBox"),
          Entry<&DrawMFCDialogSYSCheck>("DrawMFCDialogSYSCheck"),
          Entry<&DrawMFCDialogISP, setupwiz::kProviderListSize>("DrawMFCDialogISP"),
          Entry<&DrawMFCDialogCountryISP, setupwiz::kProviderListSize, setupwiz::kCountryAnswerSize>(
              "DrawMFCDialogCountryISP"),
          Entry<&DrawMFCDialogCountryISPSetup>("DrawMFCDialogCountryISPSetup"),
          Entry<&DrawMFCDialogISPSettings>("DrawMFCDialogISPSettings"),
          Entry<&DrawMFCDialogSetup>("DrawMFCDialogSetup"),
          Entry<&DrawMFCDialog, setupwiz::kSettingsFieldSize, setupwiz::kSettingsFieldSize,
                setupwiz::kSettingsListSize, setupwiz::kSettingsListSize, setupwiz::kAutoModulationAnswerSize,
                setupwiz::kProviderNameSize>("DrawMFCDialog"),
          Entry<&DrawMFCDialogDestPath>("DrawMFCDialogDestPath"),
          Entry<&DrawMFCDialogShowMsg>("DrawMFCDialogShowMsg"),
          Entry<&DrawMFCDialogUSB>("DrawMFCDialogUSB"),
          Entry<&DrawMFCDialogPlugUSB>("DrawMFCDialogPlugUSB"),
      },
  };
}

// tvxusbvw: its exports as tvxusbvw.h declares them. The library keeps no module state, so it
// is its linked functions registered under its file name.
std::vector<ExportEntry> TvxusbvwExports() {
  return {
      Entry<&InstallWAN>("InstallWAN"),
      Entry<&InstallLAN>("InstallLAN"),
      Entry<&InstallATM>("InstallATM"),
      Entry<&InstallDriver>("InstallDriver"),
      Entry<&CopyOemInf>("CopyOemInf"),
      Entry<&CheckUSB>("CheckUSB"),
      Entry<&RemoveDevice>("RemoveDevice"),
      Entry<&IsModuleLoaded>("IsModuleLoaded"),
      Entry<&EnumerateDevice>("EnumerateDevice"),
  };
}

LibraryEntry Tvxusbvw() {
  // The list is built twice because load is a plain function pointer: its lambda can capture
  // nothing, so it makes the exports again.
  return LibraryEntry{"tvxusbvw.dll",
                      [] { return LoadLinkedLibrary("tvxusbvw.dll", TvxusbvwExports()); },
                      TvxusbvwExports()};
}

// tvxnicvw over the machine's network (the PC's own unless one is attached) and its agent.
std::vector<ExportEntry> TvxnicvwExports() {
  return {
      Entry<&GetAllNICsCount>("GetAllNICsCount"),
      Entry<&CheckNicEx, TVXNICVW_CHECK_NIC_EX_OUT_SIZE>("CheckNicEx"),
  };
}

LibraryEntry Tvxnicvw() {
  return LibraryEntry{"tvxnicvw.dll",
                      [] {
                        // RunCall loads the library anew for every call, so this step is repeated
                        // with each one and has to bear that.
                        net::InstallNetworkModules();
                        return LoadLinkedLibrary("tvxnicvw.dll", TvxnicvwExports());
                      },
                      TvxnicvwExports()};
}

// TVXinst over the remote access service (its devices: the lines of a kernel in this process,
// so none in the caller's), COM and the shell.
std::vector<ExportEntry> TvxinstExports() {
  return {
      Entry<&CreateDUNConnection>("CreateDUNConnection"),
      Entry<&RemoveDUNConnection>("RemoveDUNConnection"),
      Entry<&CheckDUN>("CheckDUN"),
      Entry<&TurnSigningOff>("TurnSigningOff"),
      Entry<&TurnSigningOn>("TurnSigningOn"),
  };
}

LibraryEntry Tvxinst() {
  return LibraryEntry{"TVXinst.dll",
                      [] {
                        ras::InstallRasModule();
                        shell::InstallShell();
                        return LoadLinkedLibrary("TVXinst.dll", TvxinstExports());
                      },
                      TvxinstExports()};
}

// AdCVLx32: its two exports without arguments, each on a thread of its own.
LibraryEntry Adcvlx32() {
  // The closing true is own_thread: an export that ends its thread then ends the one RunCall made
  // for it, and the caller's goes on.
  return LibraryEntry{
      "AdCVLx32.dll",
      [] {
        // Called for its effect, the result being dropped; it has to come before LoadLibrary looks
        // the name up, as in Setupwiz.
        adcvlx32::SettingsModuleState();
        return LoadLibrary("AdCVLx32.dll");
      },
      {
          Entry<&AddCVLxShellProc>("AddCVLxShellProc"),
          Entry<&RemoveCVLxShellProc>("RemoveCVLxShellProc"),
      },
      true,
  };
}

// Built at the first use and left allocated until the process ends, so that the library and export
// pointers kept in a PreparedCall stay good even while other statics are destroyed. Adding to the
// vector later could move the entries and break those pointers.
const std::vector<LibraryEntry>& Table() {
  static const std::vector<LibraryEntry>& table =
      *new std::vector<LibraryEntry>{Setupwiz(), Tvxusbvw(), Tvxnicvw(), Tvxinst(), Adcvlx32()};
  return table;
}

// The whole text has to be the number: "12x" stops at the x and fails, as do "+5", " 5" and
// 2147483648, which overflows. *out counts only when the answer is true, since "12x" has already
// stored 12 in it.
bool ParseInteger(std::string_view text, std::int32_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *out);
  return error == std::errc() && stop == end;
}

const char* KindName(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::Window:
      return "a window (0 or new)";
    case ParameterKind::String:
      return "a text";
    case ParameterKind::Integer:
      return "an integer";
    case ParameterKind::Buffer:
      return "a buffer";
  }
  // Reached only by a value outside the enumeration, as every named kind returns above.
  return "";
}

}  // namespace

std::span<const LibraryEntry> Libraries() { return Table(); }

HMODULE LoadLinkedLibrary(std::string_view file_name, const std::vector<ExportEntry>& exports) {
  win32::ModuleDefinition module;
  module.name = std::string(file_name);
  for (const ExportEntry& entry : exports) {
    // An entry with no linked function is left out, so looking it up in the loaded module finds
    // nothing and RunCall reports it as not found.
    if (entry.linked != nullptr) module.exports[std::string(entry.name)] = entry.linked;
  }
  win32::RegisterModule(std::move(module));
  // The name is made again from file_name because the definition that held it has been moved away.
  return LoadLibrary(std::string(file_name).c_str());
}

const LibraryEntry* FindLibrary(std::string_view name) {
  for (const LibraryEntry& library : Table()) {
    // "TVXinst.dll" gives the stem "TVXinst", so both "tvxinst" and "TVXINST.DLL" find it. A file
    // name without a dot would be its own stem.
    std::string_view stem = library.file_name.substr(0, library.file_name.rfind('.'));
    if (core::EqualsIgnoreCase(name, library.file_name) || core::EqualsIgnoreCase(name, stem)) return &library;
  }
  return nullptr;
}

// Export names are compared exactly, unlike library names: "checkdun" does not find CheckDUN.
const ExportEntry* FindExport(const LibraryEntry& library, std::string_view name) {
  for (const ExportEntry& entry : library.exports) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Checks the library, the export, the number of texts and then the arguments from left to right,
// stopping at the first that fails. Nothing is loaded here, so a call accepted by this function
// can still come back from RunCall as not found.
std::optional<PreparedCall> PrepareCall(std::string_view library_name, std::string_view export_name,
                                        const std::vector<std::string>& texts, std::string* refusal) {
  PreparedCall call;
  call.library = FindLibrary(library_name);
  if (call.library == nullptr) {
    *refusal = "unknown library '" + std::string(library_name) + "'";
    return std::nullopt;
  }
  call.entry = FindExport(*call.library, export_name);
  if (call.entry == nullptr) {
    *refusal = "unknown export '" + std::string(export_name) + "' of " + std::string(call.library->file_name);
    return std::nullopt;
  }
  const std::vector<Parameter>& parameters = call.entry->parameters;
  // Has to precede the loop, which uses one index for both lists. Invoke also answers a wrong
  // count with 0 without calling the export, which would look like a real result.
  if (texts.size() != parameters.size()) {
    *refusal = std::string(export_name) + " takes " + std::to_string(parameters.size()) + " arguments, not " +
               std::to_string(texts.size());
    return std::nullopt;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Parameter& parameter = parameters[i];
    const std::string& text = texts[i];
    Argument argument;
    argument.kind = parameter.kind;
    std::string where = std::string(export_name) + " argument " + std::to_string(i + 1) + " (" +
                        KindName(parameter.kind) + "): '" + text + "'";
    switch (parameter.kind) {
      case ParameterKind::Window:
        // Exact and case-sensitive. "0" reaches the export as a null handle, "new" as the window
        // that RunCall is given.
        if (text != "0" && text != "new") {
          *refusal = where + " is neither 0 nor new";
          return std::nullopt;
        }
        argument.new_window = text == "new";
        break;
      case ParameterKind::String:
        argument.text = text;
        break;
      case ParameterKind::Integer:
        if (!ParseInteger(text, &argument.integer)) {
          *refusal = where + " is not a whole number from -2147483648 to 2147483647";
          return std::nullopt;
        }
        break;
      // The NUL takes one byte: a buffer of 8 accepts seven characters and refuses eight.
      case ParameterKind::Buffer:
        // The buffer is always the header's size: the export may write its longest answer.
        if (text.size() + 1 > static_cast<std::size_t>(parameter.buffer_size)) {
          *refusal = where + " does not fit the header's buffer of " + std::to_string(parameter.buffer_size) +
                     " bytes with its NUL";
          return std::nullopt;
        }
        // Filling with zeros first is what ends the text, since copy writes no NUL of its own.
        argument.buffer.assign(static_cast<std::size_t>(parameter.buffer_size), '\0');
        text.copy(argument.buffer.data(), text.size());
        break;
    }
    call.arguments.push_back(std::move(argument));
  }
  return call;
}

// When the module does not load or lacks the export, the outcome keeps its defaults, found being
// false, and on_thread is not run.
CallOutcome RunCall(PreparedCall& call, HWND window, const std::function<void()>& on_thread) {
  CallOutcome outcome;
  HMODULE module = call.library->load();
  FARPROC function = module != nullptr ? GetProcAddress(module, std::string(call.entry->name).c_str()) : nullptr;
  if (function == nullptr) return outcome;
  outcome.found = true;
  if (!call.library->own_thread) {
    if (on_thread) on_thread();
    outcome.result = call.entry->invoke(function, call.arguments, window);
  } else {
    // Shared with the new thread by address while it lives on this stack, so this function must
    // not return before that thread has ended.
    struct Run {
      PreparedCall* call;
      FARPROC function;
      HWND window;
      const std::function<void()>* on_thread;
      int result = 0;
      bool returned = false;
    } run{&call, function, window, &on_thread};
    // The thread function cannot capture, so all it needs comes through the parameter. An export
    // that ends its thread skips the two assignments after invoke: result stays 0 and returned
    // stays false.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
          auto* run = static_cast<Run*>(parameter);
          if (*run->on_thread) (*run->on_thread)();
          run->result = run->call->entry->invoke(run->function, run->call->arguments, run->window);
          run->returned = true;
          return 0;
        },
        &run, 0, nullptr);
    // The export was found but did not run: found is true, the result 0 and the buffer list empty.
    if (thread == nullptr) return outcome;
    // The fields of run may be read only after this wait, which has no time limit: an export that
    // does not finish holds the caller here.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    outcome.result = run.result;
    outcome.ended_thread = !run.returned;
  }
  // Done for a thread that ended itself too, so what the export wrote before that is still
  // reported.
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const Argument& argument = call.arguments[i];
    if (argument.kind != ParameterKind::Buffer) continue;
    // The text up to the first NUL, never past the buffer.
    std::string_view bytes(argument.buffer.data(), argument.buffer.size());
    // Positions count all arguments, not just buffers: a window followed by a buffer gives 2. With
    // no NUL in the buffer, find returns npos and substr takes every byte.
    outcome.buffers.emplace_back(static_cast<int>(i + 1), std::string(bytes.substr(0, bytes.find('\0'))));
  }
  return outcome;
}

}  // namespace velarion::tools
