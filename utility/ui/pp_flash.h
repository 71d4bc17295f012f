#pragma once

// The Upgrade page, the Ethernet modem's only: a firmware image chosen with Browse or dropped
// on the page is written into the modem with Start, which reports how it ended.

#include <string>

#include "platform/shell/drop_files.h"
#include "utility/ui/page_base.h"

class CPpFlash : public CMyPropertyPage {
 public:
  enum { IDD = 111 };
  CPpFlash();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* exchange) override;
  // A file was chosen with the browse button.
  void OnBrowse();
  // One file: it becomes the image; several, or a path too long for the system: a beep and
  // nothing changes. The drop is released in every case.
  void OnDropFiles(HDROP drop);
  void OnStart();

  const std::string& ImagePath() const { return m_btnBrowse.GetPath(); }

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;

 private:
  void ShowStatus(UINT text_id);

  ButtonBrowse m_btnBrowse;
  std::string m_strStatus;
};
