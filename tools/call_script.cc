/*
 * Turns the text of a call script into words and answer steps, and runs exported calls while
 * scheduled answers work the pages they open. ReadStatements cuts the text into lines and words
 * for its caller's function, and ParseAnswer makes one step from an answer's words.
 * CallRunner::Run takes a new series number, lets RunCall schedule the answers, timed steps and
 * stop checks, then prints the result and buffers. Each scheduled callback compares the series it
 * captured with the shared current one, so leftovers of an ended call do nothing.
 */
#include "tools/call_script.h"

#include <charconv>
#include <functional>
#include <chrono>
#include <memory>
#include <set>

#include "platform/core/machine.h"

#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"

namespace velarion::tools {
namespace {

// Ten minutes, for a single step: delays add up in ScheduleAnswers, so a later answer may come
// after more than this.
constexpr unsigned kLongestDelayMs = 600000;
constexpr unsigned kStopPollMs = 200;

// A control id as the templates have them.
bool ParseId(std::string_view text, int* out) {
  // A local takes the number because ParseWhole stores it before the range check: for 70000 the id
  // is refused and *out keeps its old value.
  unsigned value = 0;
  if (!ParseWhole(text, 0, 0xFFFF, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

// The page's title and the texts of its visible controls, read back from its windows, a greyed
// control marked so.
void PrintPage(std::FILE* out, const std::string& label, HWND page) {
  std::fprintf(out, "page %s: %s\n", label.c_str(), Quoted(ui::robot::Text(page)).c_str());
  for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    std::string text = ui::robot::Text(child);
    if (!IsWindowVisible(child) || text.empty()) continue;
    std::fprintf(out, "  %d %s%s\n", GetDlgCtrlID(child), Quoted(text).c_str(), IsWindowEnabled(child) ? "" : " greyed");
  }
  // Flushed here because the call may still be waiting in this page, with its next output far off.
  std::fflush(out);
}

// The page printed and, when pictures are asked for, saved as "<label>.png".
void ShowPage(const RunOptions& options, const std::string& label, HWND page) {
  PrintPage(options.out, label, page);
  if (!options.pictures.empty()) ui::SaveWindowPng(page, options.pictures / (label + ".png"));
}

// Setting the selection by message sends the parent no notification, so the WM_COMMANDs a user's
// choice would cause are sent by hand. A missing control, or one of another class, is left alone.
void Select(HWND page, int id, int index) {
  HWND control = ui::robot::FindControl(page, id);
  if (control == nullptr) return;
  char name[32] = {};
  GetClassName(control, name, sizeof name);
  std::string_view kind(name);
  HWND parent = GetParent(control);
  if (kind == "ComboBox") {
    // A choice by the user: the change, then the choice made.
    SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(control));
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    // The parent's handler for the change may have destroyed the page, and the control with it.
    if (IsWindow(control)) {
      SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(control));
    }
  } else if (kind == "ListBox") {
    SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
  }
}

void Act(HWND page, const AnswerStep& step) {
  using Action = AnswerStep::Action;
  switch (step.action) {
    case Action::Click:
      ui::robot::Click(page, step.id);
      break;
    case Action::DoubleClick:
      ui::robot::DoubleClick(page, step.id);
      break;
    case Action::Type:
      // Type is given no window, so the control must have the focus first; without the control
      // nothing is typed.
      if (HWND control = ui::robot::FindControl(page, step.id)) {
        SetFocus(control);
        ui::robot::Type(step.text);
      }
      break;
    case Action::Select:
      Select(page, step.id, step.index);
      break;
    case Action::Escape:
      ui::robot::Key(page, IDOK, VK_ESCAPE);
      break;
    case Action::CloseBox:
      ui::robot::CloseBox(page);
      break;
    // Nothing to do: the callback in ScheduleAnswers has already shown the page.
    case Action::Look:
      break;
  }
}

// The answers of one call, each on the page then active; steps of a call whose page already
// ended are dropped, so they never act on the next page. The page is shown at the first answer,
// and again at each later look under its label with the time since the page showed
// ("<label>@31s").
void ScheduleAnswers(const ScriptCall& call, const RunOptions& options, HWND own, int series,
                     std::shared_ptr<int> current, std::shared_ptr<bool> shown) {
  unsigned delay = 0;
  bool first = true;
  for (const AnswerStep& step : call.answers) {
    // Delays count from the step before: steps of 1000 and 30000 ms fire 1 s and 31 s after
    // scheduling, and the second one's label ends in "@31s".
    delay += step.after_ms;
    std::string label = call.label;
    if (!first) {
      char at[32];
      std::snprintf(at, sizeof at, "@%gs", delay / 1000.0);
      label += at;
    }
    // The options are captured by reference and must outlive the call; the counter and the flag
    // are shared, the step and label copied.
    ui::robot::After(delay, [step, first, series, current, own, shown, label, &options] {
      if (*current != series) return;
      HWND page = GetActiveWindow();
      // With no active window, or only the caller's own, the step is dropped and not tried again.
      if (page == nullptr || page == own) return;
      if (first || step.action == AnswerStep::Action::Look) ShowPage(options, label, page);
      *shown = true;
      // Comes last, since the action may close the page that has just been shown.
      Act(page, step);
    });
    first = false;
  }
}

// The top-level windows on the screen, of every thread.
std::set<HWND> VisibleTopWindows() {
  std::set<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        // A callback for EnumWindows cannot capture, so the set travels through the LPARAM.
        if (IsWindowVisible(window)) reinterpret_cast<std::set<HWND>*>(context)->insert(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

LRESULT OwnWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(window, message, wparam, lparam);
}

// The result of RegisterClass is not needed: for a second runner in the process the class is
// already there, and CreateWindow asks no more than that.
HWND MakeOwnWindow() {
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &OwnWindowProcedure;
  window_class.lpszClassName = "VelarionCaller";
  RegisterClass(&window_class);
  return CreateWindow("VelarionCaller", "velarion-call", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                      nullptr, nullptr, nullptr);
}

}  // namespace

// Accepts decimal digits alone, over the whole text: "+5", " 5" and "5x" are refused, "007" gives
// 7. *out may be changed even when the answer is false.
bool ParseWhole(std::string_view text, unsigned low, unsigned high, unsigned* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *out);
  return error == std::errc() && stop == end && *out >= low && *out <= high;
}

// Writes a word the way SplitWords reads it back: a"b becomes "a\"b".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A blank line gives an empty list; nullopt means a quoting error, explained in *refusal.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* refusal) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
      ++at;
      continue;
    }
    std::string word;
    // Quotes count only at the start of a word, and backslashes only inside quotes: C:\x stands as
    // written when bare, but needs its backslash doubled when quoted.
    if (line[at] != '"') {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') word += line[at++];
      words.push_back(std::move(word));
      continue;
    }
    ++at;
    bool closed = false;
    while (at < line.size()) {
      char c = line[at++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\') {
        if (at >= line.size() || (line[at] != '"' && line[at] != '\\')) {
          *refusal = "a backslash in quotes stands only before \" or \\";
          return std::nullopt;
        }
        c = line[at++];
      }
      word += c;
    }
    if (!closed) {
      *refusal = "a quoted word does not end";
      return std::nullopt;
    }
    // An empty pair of quotes gives an empty word. No space is needed after the closing quote, so
    // "a"b makes two words.
    words.push_back(std::move(word));
  }
  return words;
}

// Reads an optional "after" with its delay, then the action and its arguments: after 500 click 1
// gives a Click on control 1 with after_ms 500.
std::optional<AnswerStep> ParseAnswer(const std::vector<std::string>& words, std::string* refusal) {
  AnswerStep step;
  std::size_t at = 0;
  if (at < words.size() && words[at] == "after") {
    if (at + 1 >= words.size() || !ParseWhole(words[at + 1], 0, kLongestDelayMs, &step.after_ms)) {
      *refusal = "after takes milliseconds from 0 to " + std::to_string(kLongestDelayMs);
      return std::nullopt;
    }
    at += 2;
  }
  if (at >= words.size()) {
    *refusal = "an answer names its action: click, double-click, type, select, escape, close-box or look";
    return std::nullopt;
  }
  const std::string& action = words[at++];
  std::size_t rest = words.size() - at;
  using Action = AnswerStep::Action;
  // The count is checked before words[at] is read, so a short answer never reads past the end. A
  // count of 2 also lets the caller read words[at + 1], which is not checked here.
  auto takes_id = [&](std::size_t count) {
    if (rest != count || !ParseId(words[at], &step.id)) {
      *refusal = action + (count == 1 ? " takes a control id" : " takes a control id and one more word");
      return false;
    }
    return true;
  };
  if (action == "click" || action == "double-click") {
    step.action = action == "click" ? Action::Click : Action::DoubleClick;
    if (!takes_id(1)) return std::nullopt;
  } else if (action == "type") {
    step.action = Action::Type;
    if (!takes_id(2)) return std::nullopt;
    step.text = words[at + 1];
  } else if (action == "select") {
    step.action = Action::Select;
    unsigned index = 0;
    // Replaces the refusal takes_id may have left, so a bad id and a bad index give the same
    // message.
    if (!takes_id(2) || !ParseWhole(words[at + 1], 0, 0xFFFF, &index)) {
      *refusal = "select takes a control id and an item's index";
      return std::nullopt;
    }
    step.index = static_cast<int>(index);
  } else if (action == "escape" || action == "close-box" || action == "look") {
    step.action = action == "escape" ? Action::Escape : action == "look" ? Action::Look : Action::CloseBox;
    if (rest != 0) {
      *refusal = action + " takes nothing more";
      return std::nullopt;
    }
  } else {
    *refusal = "unknown answer '" + action + "'";
    return std::nullopt;
  }
  return step;
}

// The statement function returns an empty string to accept a line, or the problem. Reading stops
// at the first problem, when earlier statements have already been handed over.
bool ReadStatements(std::string_view text,
                    const std::function<std::string(const std::vector<std::string>& words, int line)>& statement,
                    std::string* refusal) {
  int line_number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A newline at the very end starts no further line; blank lines still count, so the numbers
    // match an editor's.
    at = end == std::string_view::npos ? text.size() : end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string where = "line " + std::to_string(line_number) + ": ";
    if (line.find('\0') != std::string_view::npos) {
      *refusal = where + "a NUL byte";
      return false;
    }
    std::string problem;
    std::optional<std::vector<std::string>> words = SplitWords(line, &problem);
    // Comment lines are skipped only after splitting, so they too must keep the quoting rules.
    if (words && !words->empty() && !(*words)[0].starts_with("#")) problem = statement(*words, line_number);
    if (!problem.empty()) {
      *refusal = where + problem;
      return false;
    }
  }
  return true;
}

CallRunner::CallRunner(const RunOptions& options, bool wants_window)
    : options_(options), own_(wants_window ? MakeOwnWindow() : nullptr), current_(std::make_shared<int>(0)) {}

// Raising the number disarms callbacks still queued; they share ownership of the counter, so they
// can read it after the runner is gone.
CallRunner::~CallRunner() {
  ++*current_;
  if (own_ != nullptr) DestroyWindow(own_);
}

CallOutcome CallRunner::Run(ScriptCall& call, const std::vector<Timed>& timed) {
  int series = ++*current_;
  auto shown = std::make_shared<bool>(false);
  const std::set<HWND> up_before = VisibleTopWindows();
  // The answers, timed steps and stop checks run on the thread the export runs on (its own for
  // a library whose exports may end their thread).
  auto schedule = [&] {
    // Live runs get no scripted answers, but timed steps and stop checks still apply.
    if (!options_.live) ScheduleAnswers(call, options_, own_, series, current_, shown);
    for (const Timed& each : timed) {
      ui::robot::After(each.after_ms, [step = each.step, series, current = current_] {
        if (*current == series) step();
      });
    }
    if (options_.stop) {
      // The check reschedules itself through a weak pointer; a strong one held inside the function
      // would be a cycle that never frees it.
      auto watch = std::make_shared<std::function<void()>>();
      *watch = [this, series, current = current_, weak = std::weak_ptr<std::function<void()>>(watch)] {
        if (*current != series) return;
        if (options_.stop()) {
          // Polling goes on after a close, so while stop() holds, a page that opens next is closed
          // too.
          HWND page = GetActiveWindow();
          if (page != nullptr && page != own_) ui::robot::CloseBox(page);
        }
        if (auto again = weak.lock()) ui::robot::After(kStopPollMs, [again] { (*again)(); });
      };
      ui::robot::After(kStopPollMs, [watch] { (*watch)(); });
      stop_watches_.push_back(watch);
    }
  };
  core::Clock& clock = core::Machine::Current().clock();
  core::Instant started = clock.Now();
  CallOutcome outcome = RunCall(call.call, own_, schedule);
  // Ends the series as soon as the call returns: the first call runs as 1 and leaves 2, the next
  // runs as 3.
  ++*current_;
  stop_watches_.clear();
  // A page the call left up (a billboard, on a thread of its own) is shown as it stands when the
  // call returns.
  if (!*shown && !options_.live) {
    for (HWND page : VisibleTopWindows()) {
      // Windows already up before the call are not its pages.
      if (page != own_ && !up_before.contains(page)) ShowPage(options_, call.label, page);
    }
  }
  // Runs before the check for a missing export, so it is told of those calls too, with the seconds
  // by the machine's clock.
  if (options_.after_call) {
    options_.after_call(call, std::chrono::duration<double>(clock.Now() - started).count());
  }
  if (!outcome.found) {
    std::fprintf(options_.out, "%s: not found in %s\n", std::string(call.call.entry->name).c_str(),
                 std::string(call.call.library->file_name).c_str());
    std::fflush(options_.out);
    return outcome;
  }
  // Tested first, because a call that ended its thread has no return value to print.
  if (outcome.ended_thread) {
    std::fprintf(options_.out, "%s ended its thread\n", std::string(call.call.entry->name).c_str());
  } else if (call.call.entry->returns_value) {
    std::fprintf(options_.out, "%s = %d\n", std::string(call.call.entry->name).c_str(), outcome.result);
  } else {
    std::fprintf(options_.out, "%s returned\n", std::string(call.call.entry->name).c_str());
  }
  for (const auto& [position, text] : outcome.buffers) {
    std::fprintf(options_.out, "  argument %d: %s\n", position, Quoted(text).c_str());
  }
  std::fflush(options_.out);
  return outcome;
}

// One runner serves the whole list, so its window, made if an argument of any call asks for one,
// stays up between calls. The first export not found ends the run with 1; a call's own result does
// not affect the exit code.
int RunCalls(std::vector<ScriptCall>& calls, const RunOptions& options) {
  bool wants_window = false;
  for (const ScriptCall& call : calls) {
    for (const Argument& argument : call.call.arguments) wants_window |= argument.new_window;
  }
  CallRunner runner(options, wants_window);
  for (ScriptCall& call : calls) {
    if (!runner.Run(call).found) return 1;
  }
  return 0;
}

}  // namespace velarion::tools
