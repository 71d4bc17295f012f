/*
 * Runs the modem's tests one after another on the thread that handles the page, and shows progress
 * as text, a picture and enabled labels. OnTest builds a table of steps for the modem's type and
 * hands them to RunTest, which throws on a failure so that the later steps never start. Results
 * travel through the string members, and UpdateData(FALSE) copies them to the controls before and
 * after each test.
 */
#include "utility/ui/pp_test.h"

#include "platform/resources/bitmap_resource.h"
#include "platform/user/wait_cursor.h"
#include "utility/core/support.h"
#include "utility/ui/pp_monitor.h"

namespace {

constexpr int kPicture = 1058;
constexpr int kModemResult = 1055;
constexpr int kLineResult = 1057;
constexpr int kInternetResult = 1043;
constexpr int kExplanation = 1060;
constexpr int kModemLabel = 1065;
constexpr int kLineLabel = 1066;
constexpr int kInternetLabel = 1067;
constexpr int kTestButton = 1053;

constexpr UINT kIdlePicture = 142;
constexpr UINT kPassedPicture = 152;
constexpr UINT kLockedPicture = 160;

}  // namespace

using velarion::utility::LoadedText;

using velarion::utility::DDX_Shown;

CPpTest::CPpTest() : CMyPropertyPage(IDD) {}

BOOL CPpTest::OnInitDialog() {
  CMyPropertyPage::OnInitDialog();
  // ShowPicture sends its messages to m_picture, so the control must be attached first.
  m_picture.SubclassDlgItem(kPicture, this);
  ShowPicture(kIdlePicture);
  // The tests run to their end inside OnInitDialog, before the dialog's set-up returns.
  if (m_bRunAtOnce) OnTest();
  return TRUE;
}

void CPpTest::ShowPicture(UINT bitmap) {
  m_nPicture = bitmap;
  HBITMAP image = LoadBitmap(nullptr, MAKEINTRESOURCE(bitmap));
  // STM_SETIMAGE hands back the bitmap shown before, and the control does not free it. Deleting it
  // here keeps repeated runs from piling up GDI objects; the first call may get null.
  HANDLE previous = reinterpret_cast<HANDLE>(m_picture.SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)));
  if (previous != nullptr && previous != image) DeleteObject(previous);
  // The tests block this thread: the picture must be on the screen before they start.
  m_picture.UpdateWindow();
}

void CPpTest::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_Shown(exchange, kModemResult, m_strModemResult);
  DDX_Shown(exchange, kLineResult, m_strLineResult);
  DDX_Shown(exchange, kInternetResult, m_strInternetResult);
  // The edit control breaks lines at CR LF.
  std::string shown;
  // "a\nb" is shown as "a\r\nb". The CR goes into a copy, so repeated updates do not add more of
  // them to m_strExplanation.
  for (char c : m_strExplanation) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  DDX_Shown(exchange, kExplanation, shown);
  if (!exchange->m_bSaveAndValidate) {
    for (int id : {kModemResult, kLineResult, kInternetResult, kExplanation}) GetDlgItem(id)->UpdateWindow();
  }
}

void CPpTest::OnTest() {
  CWaitCursor wait;
  m_strModemResult.clear();
  m_strLineResult.clear();
  m_strInternetResult.clear();
  m_strExplanation.clear();
  UpdateData(FALSE);
  // Each label stays grey until its step begins. The button comes back after a full pass, a locked
  // modem or a failed step.
  for (int id : {kModemLabel, kLineLabel, kInternetLabel, kTestButton}) GetDlgItem(id)->EnableWindow(FALSE);

  std::shared_ptr<ModemData> modem = ModemData::Instance();
  // The explanations of the first two steps depend on the kind of modem.
  const UINT connection[3][2] = {{1100, 1101}, {1104, 1105}, {1108, 1109}};
  const UINT self_test[3][2] = {{1102, 1103}, {1106, 1107}, {1106, 1107}};
  int kind = modem->type;
  // The type picks a row in the two tables above, which have three rows each; any other value
  // would read past them.
  if (kind < 0 || kind > 2) kind = ModemTypeNone;
  const Step steps[] = {
      {&ModemData::TestConnection, kModemLabel, kModemResult, 156, 149, {connection[kind][0], connection[kind][1]}},
      {&ModemData::TestModem, kModemLabel, kModemResult, 156, 149, {self_test[kind][0], self_test[kind][1]}},
      {&ModemData::TestLine, kLineLabel, kLineResult, 145, 150, {1110, 1111}},
      {&ModemData::TestGateway, kInternetLabel, kInternetResult, 146, 151, {1112, 1113}},
      {&ModemData::TestInternet, kInternetLabel, kInternetResult, 146, 151, {1114, 1115}},
  };
  try {
    for (int i = 0; i < 3; ++i) RunTest(steps[i]);
    // The lock is looked at only after the line test has passed.
    if (!modem->Published().locked) {
      RunTest(steps[3]);
      RunTest(steps[4]);
      GetDlgItem(kTestButton)->EnableWindow(TRUE);
      ShowPicture(kPassedPicture);
    } else {
      // A locked modem does not pass traffic; the Internet steps would only fail.
      m_strInternetResult = LoadedText(107);
      ShowPicture(kLockedPicture);
      UpdateData(FALSE);
      GetDlgItem(kTestButton)->EnableWindow(TRUE);
      GetDlgItem(kInternetLabel)->EnableWindow(TRUE);
    }
  } catch (const StepFailed&) {
    // RunTest has already shown the result, explanation and picture of the failed step.
    GetDlgItem(kTestButton)->EnableWindow(TRUE);
  }
}

void CPpTest::RunTest(const Step& step) {
  // A reference to the member that DoDataExchange shows. Two steps can share a field: the
  // self-test overwrites the connection test's result.
  std::string& result = step.result == kModemResult ? m_strModemResult
                        : step.result == kLineResult ? m_strLineResult
                                                     : m_strInternetResult;
  ShowPicture(step.running_picture);
  GetDlgItem(step.label)->EnableWindow(TRUE);
  result = LoadedText(105);
  UpdateData(FALSE);
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  bool passed = ((*modem).*step.test)();
  result = LoadedText(passed ? 114 : 115);
  if (!passed) {
    m_strExplanation = LoadedText(step.explanation[0]);
    // A second id of 0 means the explanation has one part.
    if (step.explanation[1] != 0) m_strExplanation += LoadedText(step.explanation[1]);
    ShowPicture(step.failed_picture);
  }
  // This must come before the throw, because the handler in OnTest does not refresh the fields.
  UpdateData(FALSE);
  if (!passed) throw StepFailed{};
}

BOOL CPpTest::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kTestButton) {
    OnTest();
    return TRUE;
  }
  return CMyPropertyPage::OnCommand(wparam, lparam);
}
