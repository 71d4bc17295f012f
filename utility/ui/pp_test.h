#pragma once

// The Test page: the connection, self, line, gateway and Internet tests in order on the
// user-interface thread, stopping at the first failure with a picture of the failing part
// and an explanation for the user.

#include <string>

#include "platform/afx/ccontrols.h"
#include "utility/core/modem_data.h"
#include "utility/ui/page_base.h"

class CPpTest : public CMyPropertyPage {
 public:
  enum { IDD = 110 };
  // One step of the sequence.
  struct Step {
    bool (ModemData::*test)();
    int label;
    int result;
    UINT running_picture;
    UINT failed_picture;
    UINT explanation[2];
  };

  CPpTest();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* exchange) override;
  void OnTest();
  // Runs one step; a failure ends the sequence by throwing StepFailed.
  void RunTest(const Step& step);

  // Set by the sheet when a start-up test failed: the page runs the tests as it opens.
  bool m_bRunAtOnce = false;
  // The bitmap shown now.
  UINT Picture() const { return m_nPicture; }

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  struct StepFailed {};
  void ShowPicture(UINT bitmap);

  CStatic m_picture;
  UINT m_nPicture = 0;
  std::string m_strModemResult;
  std::string m_strLineResult;
  std::string m_strInternetResult;
  std::string m_strExplanation;
};
