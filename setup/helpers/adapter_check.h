#pragma once

// The adapter-check library's record query, which CheckNicEx makes twice when the first
// buffer is too small.

namespace velarion::tvxnicvw {

// The records' bytes that EnumerateByFlags (flags) counts, 92 each; the records written into
// buffer (at most size / 92 of them) only when it is not null and holds them all. 0 when none
// are counted, -1 when the reader does not start.
int QueryNicRecords(int flags, void* buffer, int size);

}  // namespace velarion::tvxnicvw
