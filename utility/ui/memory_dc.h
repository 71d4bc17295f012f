#pragma once

#include "platform/afx/afx_gdi.h"

// An off-screen copy of a window's client area: a compatible context with a bitmap of the
// client size. When it cannot be made (no memory for the bitmap) it is not valid and the
// caller draws straight into the window's context instead.
class MemoryDC : public CDC {
 public:
  MemoryDC(CDC* window, const CRect& client);
  ~MemoryDC() override;

  bool IsValid() const { return valid_; }
  // Copies the drawing to the window in one block; `logical` is the client rectangle in the
  // mapping that both contexts share.
  void CopyBack(const CRect& logical);

 private:
  CDC* window_;
  CBitmap bitmap_;
  HGDIOBJ old_bitmap_ = nullptr;
  bool valid_ = false;
};
