#pragma once

// What the pages of the main sheet share: the page base, whose cancel hides the sheet; the
// typed combo box whose items carry values of an enumeration; the browse button that fills
// its buddy with a chosen file path; and the hyperlink label.

#include <cstdint>
#include <string>

#include "platform/afx/ccontrols.h"
#include "platform/afx/cstring.h"
#include "platform/afx/property_sheet.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

// A page of the main sheet, made from its dialog template (whose caption is its title).
class CMyPropertyPage : public CPropertyPage {
 public:
  explicit CMyPropertyPage(UINT template_id) : CPropertyPage(template_id) {}

  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnKillActive() override;
  // Close and Escape do not end the utility: the sheet hides when the page may be left, and
  // the cancel is always refused.
  BOOL OnQueryCancel() override;
  void OnOK() override;
  void OnCancel() override;
};

// A drop-down list whose items carry values of E, in the order they were added.
template <class Base, class E>
class CBox : public Base {
 public:
  int AddString(LPCSTR text, E value) {
    int index = Base::AddString(text);
    if (index >= 0) Base::SetItemData(index, static_cast<DWORD_PTR>(value));
    return index;
  }
  int AddString(UINT text_id, E value) {
    CString text;
    text.LoadString(text_id);
    return AddString(text, value);
  }
};

namespace velarion::utility {
// The item data of the combo box's selection, or of the item to select; the exchange of the
// typed boxes is written once over their value as a number.
void ExchangeComboData(CDataExchange* exchange, int id, DWORD_PTR& value);
}  // namespace velarion::utility

// Saving: the selected item's value, the old value kept when nothing is selected. Loading:
// the first item carrying the value is selected, or none when no item does.
template <class E>
void DDX_CBox(CDataExchange* exchange, int id, E& value) {
  DWORD_PTR number = static_cast<DWORD_PTR>(value);
  velarion::utility::ExchangeComboData(exchange, id, number);
  value = static_cast<E>(number);
}

// A button that asks for a file and shows it, compacted, in its buddy (a sibling static).
class ButtonBrowse : public CButton {
 public:
  ButtonBrowse(UINT buddy_id, UINT extension_id, UINT filter_id, UINT title_id)
      : m_nBuddyId(buddy_id), m_nExtensionId(extension_id), m_nFilterId(filter_id), m_nTitleId(title_id) {}

  void SetPath(const std::string& path);
  const std::string& GetPath() const { return m_strPath; }
  // The file dialog; a chosen path is set and the parent's handler of this button runs.
  void OnClicked();

 protected:
  BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;

 private:
  std::string m_strPath;
  UINT m_nBuddyId;
  UINT m_nExtensionId;
  UINT m_nFilterId;
  UINT m_nTitleId;
};

// A label that opens its address (or its own text) when clicked, drawn underlined in the
// link colour with a hand cursor.
class CStaticHyperlink : public CStatic {
 public:
  // A cursor resource of the program, or 0 for the system's hand.
  explicit CStaticHyperlink(UINT cursor_id = 0);
  ~CStaticHyperlink() override;

  void SetURL(UINT string_id);
  void SetErrorMessageId(UINT message_id) { m_nErrorMessageId = message_id; }
  const std::string& GetURL() const { return m_strURL; }
  void OnClicked();
  // The colour request of the control's own static: the null brush after the link's font
  // and colour are set on the context; no brush for an empty text.
  HBRUSH CtlColor(HDC dc);

 protected:
  BOOL OnSetCursor(CWnd* window, UINT hit_test, UINT message) override;
  BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  void OnDestroy() override;

 private:
  HCURSOR m_hCursor = nullptr;
  std::string m_strURL;
  UINT m_nErrorMessageId = 0;
  HFONT m_hFont = nullptr;
};

namespace velarion::utility {
// A text of the program's string table.
std::string LoadedText(UINT id);
// Loads a number into a control as an unsigned decimal with the user's grouping.
void DDX_Grouped(CDataExchange* exchange, int id, uint32_t value);
// Loads a text into a control (the pages' copies are shown, never read back).
void DDX_Shown(CDataExchange* exchange, int id, const std::string& text);
// The range of the page's up-down control.
void SetSpinRange(CWnd* page, int spin, int lower, int upper);
// The link colour: "AnchorColor" of the browser's per-user settings when it holds three
// numbers of 0 to 255, else blue.
COLORREF LinkColour();
}  // namespace velarion::utility
