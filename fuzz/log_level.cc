// Every fuzz target logs at warning: a line at info for each open or load is millions of lines in
// a run and slows it. A level the caller set stays.
#include <cstdlib>

namespace {

const bool kLevelSet = [] {
  setenv("VELARION_LOG", "warning", 0);
  return true;
}();

}  // namespace
