#pragma once

// What tests use of the thread and object calls beside the Windows calls themselves: faults
// injected into them, and the count of the threads still running.

#include <cstddef>
#include <string>
#include <string_view>

namespace velarion::win32 {

// The next call of a named function fails as the system's does when it runs out of resources,
// once. Calls that can fail so: "CreateEvent" and "CreateThread" (null, ERROR_NOT_ENOUGH_MEMORY),
// and the class library's modeless "CDialog::Create" (FALSE, no window made).
void FailNextCall(std::string call);
// True (and forgotten) when the call was named; called at the start of such a call.
bool TakeInjectedFailure(std::string_view call);
// Forgets every fault not yet taken.
void ForgetInjectedFailures();

// The threads CreateThread started that have not ended yet.
std::size_t RunningThreadCount();

}  // namespace velarion::win32
