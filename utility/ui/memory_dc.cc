/*
 * Pairs a compatible context with a bitmap for drawing off screen, then copies the result to the
 * window in one block.
 */
#include "utility/ui/memory_dc.h"

MemoryDC::MemoryDC(CDC* window, const CRect& client) : window_(window) {
  if (!CreateCompatibleDC(window)) return;
  if (!bitmap_.CreateCompatibleBitmap(window, client.Width(), client.Height())) {
    DeleteDC();
    return;
  }
  old_bitmap_ = SelectObject(&bitmap_);
  valid_ = true;
}

MemoryDC::~MemoryDC() {
  // GDI will not delete a bitmap that is still selected, and bitmap_ is destroyed after this body,
  // so the old one goes back first.
  if (valid_) SelectObject(old_bitmap_);
  DeleteDC();
}

void MemoryDC::CopyBack(const CRect& logical) {
  if (!valid_) return;
  window_->BitBlt(logical.left, logical.top, logical.Width(), logical.Height(), this, logical.left, logical.top,
                  SRCCOPY);
}
