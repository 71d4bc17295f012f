/*
 * Shows the modem's published record on two pages and lets the second one change part of it.
 * CPpVersions copies the fields it needs into its members at each tick and displays them.
 * CPpConfig leaves the user's pending choices in its controls: a tick refreshes only the read-only
 * texts, unless the encapsulation or the standard has become known or unknown, when the choices
 * are loaded afresh. OnApply reads the controls into the members and passes them to Configure;
 * OnRevert and a refused Apply load the members from the record again. The lists must be filled
 * before UpdateData can select anything in them.
 */
#include "utility/ui/pp_config.h"

#include "platform/afx/ddx.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/user/icon_resource.h"
#include "platform/user/message_box.h"
#include "utility/core/support.h"
#include "utility/ui/pp_monitor.h"

namespace {

constexpr int kStandardList = 1013;
constexpr int kEncapsulationList = 1014;
constexpr int kAutoConfigList = 1015;
constexpr int kAutoConfigLabel = 1091;
constexpr int kVpi = 1006;
constexpr int kVci = 1007;
constexpr int kApply = 1044;
constexpr int kRevert = 1045;

// The string "could not be applied", shown when Configure fails.
constexpr UINT kConfigureFailed = 1120;

}  // namespace

using velarion::utility::LoadedText;

namespace velarion::utility {

// The string ids run in the order of the enum, so the id is a base plus the value. The range test
// keeps an unknown value from picking some unrelated string, and a new enumerator needs its string
// at the matching id.
std::string StandardText(ModemData::ADSLstd standard) {
  return standard >= ModemData::StdAnsiT1413 && standard <= ModemData::StdFlash ? LoadedText(115 + standard) : "";
}

std::string EncapsulationText(ModemData::EncapsulationType encapsulation) {
  return encapsulation >= ModemData::LlcSnapBridged && encapsulation <= ModemData::VcMux ? LoadedText(159 + encapsulation) : "";
}

std::string AutoConfigText(ModemData::AutoConfig value) {
  return value >= ModemData::AutoConfigOff && value <= ModemData::AutoConfigTr037 ? LoadedText(121 + value) : "";
}

// Types 0 to 2 use strings 150 to 152, so type 1 gives 151. Others, such as -1 or 3, give 153.
std::string DriverTypeText(int driverType) { return LoadedText(driverType >= 0 && driverType <= 2 ? 150 + driverType : 153); }

}  // namespace velarion::utility

using namespace velarion::utility;

// ---- Configuration ----

CPpVersions::CPpVersions() : CMyPropertyPage(IDD) {}

BOOL CPpVersions::OnInitDialog() {
  TraceInOut trace("CPpVersions::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  if (m_logo.SubclassDlgItem(1038, this)) {
    m_logo.SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(LoadBitmap(nullptr, MAKEINTRESOURCE(136))));
  }
  if (m_icon.SubclassDlgItem(1072, this)) {
    m_icon.SetIcon(static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(2), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                GetSystemMetrics(SM_CYICON), 0)));
  }
  OnTimer(0);
  return TRUE;
}

void CPpVersions::OnTimer(UINT_PTR) {
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  const ModemData::Data& data = modem->Published();
  m_strProductName = data.productName;
  m_strModel = data.model;
  m_strSerialNumber = data.serialNumber;
  m_strDspVersion = data.dspVersion;
  m_strMacAddress = data.macAddress;
  m_strCodeVersion = modem->type == ModemTypeEthernet ? data.codeVersion : data.driverVersion;
  m_strDriver = DriverTypeText(data.driverType);
  m_strStandard = StandardText(data.actualStd);
  m_strEncapsulation = EncapsulationText(data.encapsulation);
  // A connection is named by both numbers or not at all.
  bool set = data.vpi != -1 && data.vci != -1;
  m_strVpi = set ? std::to_string(data.vpi) : "";
  m_strVci = set ? std::to_string(data.vci) : "";
  UpdateData(FALSE);
}

void CPpVersions::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_Shown(exchange, 1029, m_strProductName);
  DDX_Shown(exchange, 1030, m_strModel);
  DDX_Shown(exchange, 1031, m_strSerialNumber);
  DDX_Shown(exchange, 1039, m_strMacAddress);
  DDX_Shown(exchange, 1032, m_strDspVersion);
  DDX_Shown(exchange, 1034, m_strCodeVersion);
  DDX_Shown(exchange, 1074, m_strStandard);
  DDX_Shown(exchange, 1006, m_strVpi);
  DDX_Shown(exchange, 1007, m_strVci);
  DDX_Shown(exchange, 1075, m_strEncapsulation);
  DDX_Shown(exchange, 1076, m_strDriver);
}

// ---- Configuration+ ----

CPpConfig::CPpConfig() : CMyPropertyPage(IDD) {}

BOOL CPpConfig::OnInitDialog() {
  TraceInOut trace("CPpConfig::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  m_cbStandard.SubclassDlgItem(kStandardList, this);
  m_cbEncapsulation.SubclassDlgItem(kEncapsulationList, this);
  m_cbAutoConfig.SubclassDlgItem(kAutoConfigList, this);
  // Lists first: the UpdateData below can only select entries that exist. The OnTimer call at the
  // end then adds the read-only texts, which LoadFromModem does not touch.
  SetInformationFromModem();
  SetSpinRange(this, 1047, 0, 4095);
  SetSpinRange(this, 1048, 1, 65535);
  LoadFromModem();
  UpdateData(FALSE);
  OnTimer(0);
  return TRUE;
}

// Rebuilds the three lists to suit the modem type. ResetContent also drops the selections, so a
// caller has to follow with LoadFromModem and UpdateData(FALSE). Without a window there are no
// lists to fill and the call does nothing.
void CPpConfig::SetInformationFromModem() {
  TraceInOut trace("CPpConfig::SetInformationFromModem", 0);
  if (m_hWnd == nullptr) return;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  bool ethernet = modem->type == ModemTypeEthernet;
  m_cbStandard.ResetContent();
  for (int standard = ModemData::StdAnsiT1413; standard <= ModemData::StdMultiMode; ++standard) {
    m_cbStandard.AddString(static_cast<UINT>(115 + standard), static_cast<ModemData::ADSLstd>(standard));
  }
  if (ethernet) m_cbStandard.AddString(120u, ModemData::StdFlash);
  m_cbEncapsulation.ResetContent();
  std::vector<ModemData::EncapsulationType> types;
  modem->GetEncapsulationTypes(types);
  for (ModemData::EncapsulationType type : types) m_cbEncapsulation.AddString(EncapsulationText(type).c_str(), type);
  m_cbAutoConfig.ResetContent();
  m_cbAutoConfig.AddString(121u, ModemData::AutoConfigOff);
  if (ethernet) {
    for (int value = ModemData::AutoConfigStatic; value <= ModemData::AutoConfigTr037; ++value) {
      m_cbAutoConfig.AddString(static_cast<UINT>(121 + value), static_cast<ModemData::AutoConfig>(value));
    }
  }
  GetDlgItem(kAutoConfigLabel)->EnableWindow(ethernet);
  m_cbAutoConfig.EnableWindow(ethernet);
  m_bEncapsulationSet = modem->Published().encapsulation != ModemData::EncapsulationUnknown;
}

void CPpConfig::LoadFromModem() {
  const ModemData::Data& data = ModemData::Instance()->Published();
  m_eStandard = data.configuredStd;
  m_bStandardKnown = data.configuredStd != ModemData::StdUnknown;
  // An unset number, -1, becomes the lowest one the page accepts, 0 for the VPI and 1 for the VCI,
  // so an untouched field passes the range check in DoDataExchange.
  m_nVpi = data.vpi == -1 ? 0 : data.vpi;
  m_nVci = data.vci == -1 ? 1 : data.vci;
  m_eEncapsulation = data.encapsulation;
  m_eAutoConfig = data.autoConfig;
}

void CPpConfig::OnTimer(UINT_PTR) {
  const ModemData::Data& data = ModemData::Instance()->Published();
  m_strCoVendor = data.coVendorId;
  m_strConnectionType = data.upstreamPathText;
  m_nFraming = data.framing;
  m_strTrellis = data.trellisText;
  bool set = data.encapsulation != ModemData::EncapsulationUnknown;
  bool standard_known = data.configuredStd != ModemData::StdUnknown;
  // Tested before the standard because this case does more: the lists are built again as well, and
  // LoadFromModem also brings m_bStandardKnown up to date, so one pass is enough when both change
  // in the same tick. Pending choices are replaced in either case.
  if (set != m_bEncapsulationSet) {
    SetInformationFromModem();
    LoadFromModem();
    UpdateData(FALSE);
  } else if (standard_known != m_bStandardKnown) {
    LoadFromModem();
    UpdateData(FALSE);
  } else {
    // Only the read-only texts: the user's pending choices stay until Apply or Revert.
    SetDlgItemText(1038, m_strCoVendor.c_str());
    SetDlgItemText(1008, m_strConnectionType.c_str());
    SetDlgItemText(1009, m_nFraming == -1 ? "" : std::to_string(m_nFraming).c_str());
    SetDlgItemText(1040, m_strTrellis.c_str());
  }
  UpdateDialogControls(this, FALSE);
}

// Fills the controls from the members, not from the modem; what was published since the last tick
// is picked up by the next OnTimer.
BOOL CPpConfig::OnSetActive() {
  UpdateData(FALSE);
  return CMyPropertyPage::OnSetActive();
}

BOOL CPpConfig::OnKillActive() { return CMyPropertyPage::OnKillActive(); }

void CPpConfig::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_CBox(exchange, kStandardList, m_eStandard);
  DDX_CBox(exchange, kEncapsulationList, m_eEncapsulation);
  DDX_CBox(exchange, kAutoConfigList, m_eAutoConfig);
  DDX_Text(exchange, kVpi, m_nVpi);
  // Each range check must directly follow the exchange of its field, since a failed check puts the
  // focus back on the control exchanged last. The limits match the spin ranges set in
  // OnInitDialog.
  DDV_MinMaxInt(exchange, m_nVpi, 0, 4095);
  DDX_Text(exchange, kVci, m_nVci);
  DDV_MinMaxInt(exchange, m_nVci, 1, 65535);
  // These texts only go out to the page; saving leaves their members alone.
  if (!exchange->m_bSaveAndValidate) {
    DDX_Shown(exchange, 1038, m_strCoVendor);
    DDX_Shown(exchange, 1008, m_strConnectionType);
    DDX_Shown(exchange, 1009, m_nFraming == -1 ? std::string() : std::to_string(m_nFraming));
    DDX_Shown(exchange, 1040, m_strTrellis);
  }
}

// Claims the ids of both buttons for every code, so the base class never sees them.
// UpdateDialogControls asks through here whether they are enabled; their clicks arrive in
// OnCommand.
BOOL CPpConfig::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  if (id != kApply && id != kRevert) return CMyPropertyPage::OnCmdMsg(id, code, update);
  if (code == CN_UPDATE_COMMAND_UI && update != nullptr) OnUpdateApply(update);
  return TRUE;
}

void CPpConfig::OnUpdateApply(CCmdUI* update) {
  bool present = ModemData::Instance()->type != ModemTypeNone;
  if (update->m_nID == kApply) {
    // Without a choice in every list Configure would get codes the user never chose.
    for (CComboBox* list : {static_cast<CComboBox*>(&m_cbStandard), static_cast<CComboBox*>(&m_cbEncapsulation),
                            static_cast<CComboBox*>(&m_cbAutoConfig)}) {
      // A disabled list is left out: the auto-configuration list is disabled for a modem that is
      // not Ethernet, and a missing selection there must not block Apply.
      if (list->IsWindowEnabled() && list->GetCurSel() == CB_ERR) present = false;
    }
  }
  update->Enable(present);
}

void CPpConfig::OnRevert() {
  LoadFromModem();
  UpdateData(FALSE);
}

BOOL CPpConfig::OnApply() {
  // A number out of range ends the call here, before the modem is touched.
  if (!UpdateData(TRUE)) return FALSE;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  if (modem->Configure(m_eStandard, m_nVpi, m_nVci, m_eEncapsulation, m_eAutoConfig)) return TRUE;
  // The modem keeps what it had; the page shows that, not the refused choice.
  AfxMessageBox(LoadedText(kConfigureFailed).c_str(), MB_OK | MB_ICONEXCLAMATION);
  LoadFromModem();
  UpdateData(FALSE);
  return FALSE;
}

BOOL CPpConfig::OnCommand(WPARAM wparam, LPARAM lparam) {
  WORD code = HIWORD(wparam);
  if (code == BN_CLICKED && LOWORD(wparam) == kApply) {
    OnApply();
    return TRUE;
  }
  if (code == BN_CLICKED && LOWORD(wparam) == kRevert) {
    OnRevert();
    return TRUE;
  }
  BOOL handled = CMyPropertyPage::OnCommand(wparam, lparam);
  // A choice in a list changes whether Apply can be used.
  if (code == CBN_SELCHANGE) UpdateDialogControls(this, FALSE);
  return handled;
}
