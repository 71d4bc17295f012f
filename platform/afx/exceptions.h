#pragma once

// A test's fault for the class library: a named call throws a CMemoryException at its next
// run, as a failed allocation inside it would. Calls that can throw so: "CDialog::DoModal"
// (before the dialog is made).

#include <string>
#include <string_view>

namespace velarion::afx {

void InjectException(std::string call);
// Throws when the call was named (once); called at the start of such a call.
void ThrowIfInjected(std::string_view call);

}  // namespace velarion::afx
