#pragma once

// The dial-up library's inner pieces: the shell item-list and display-name helpers the
// shortcut is made with.

#include <cstddef>
#include <string>

#include "platform/setup/shell_namespace.h"

namespace velarion::tvxinst {

// The bytes of a list with its terminator.
std::size_t ItemListSize(LPCITEMIDLIST list);
// The list after its first item (the terminator itself for a list of one).
LPCITEMIDLIST NextItem(LPCITEMIDLIST list);
// A zero-filled shell allocation holding first's items and then second's; null when there is
// no memory.
LPITEMIDLIST ConcatenateItemLists(LPCITEMIDLIST first, LPCITEMIDLIST second);
// A display name as ANSI text of at most size - 1 characters: a wide string converted (and
// freed with the shell allocator), an offset into the item's own bytes, or the inline text.
// False, with an empty text, for a form it does not know or an offset outside the item.
bool StrRetToBuf(STRRET& name, LPCITEMIDLIST item, char* text, std::size_t size);

// The connection's item below the desktop, searched in both of the namespace's shapes; null
// when none matches (any case). The caller frees it with the shell allocator.
LPITEMIDLIST FindConnectionPidl(const std::string& connection_name);

}  // namespace velarion::tvxinst
