#pragma once

// The Configuration page (the modem's identity, versions and line settings) and the
// advanced Configuration+ page, which changes the standard, VPI, VCI, encapsulation and the
// Ethernet modem's auto-configuration.

#include <string>

#include "platform/afx/ccontrols.h"
#include "platform/afx/cmd_ui.h"
#include "utility/core/modem_data.h"
#include "utility/ui/page_base.h"

namespace velarion::utility {
// The display strings of the settings; empty (or "(none)" for the driver) for other values.
std::string StandardText(ModemData::ADSLstd standard);
std::string EncapsulationText(ModemData::EncapsulationType encapsulation);
std::string AutoConfigText(ModemData::AutoConfig value);
std::string DriverTypeText(int driverType);
}  // namespace velarion::utility

class CPpVersions : public CMyPropertyPage {
 public:
  enum { IDD = 107 };
  CPpVersions();

  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void DoDataExchange(CDataExchange* exchange) override;

 private:
  CStatic m_icon;
  CStatic m_logo;
  std::string m_strProductName;
  std::string m_strModel;
  std::string m_strSerialNumber;
  std::string m_strMacAddress;
  std::string m_strDspVersion;
  std::string m_strCodeVersion;
  std::string m_strStandard;
  std::string m_strVpi;
  std::string m_strVci;
  std::string m_strEncapsulation;
  std::string m_strDriver;
};

class CPpConfig : public CMyPropertyPage {
 public:
  enum { IDD = 109 };
  CPpConfig();

  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;

  void OnUpdateApply(CCmdUI* update);
  void OnRevert();
  // The page's Apply button (the sheet shows none of its own); true when the modem took the
  // settings.
  BOOL OnApply() override;
  void SetInformationFromModem();
  void LoadFromModem();

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  CBox<CComboBox, ModemData::ADSLstd> m_cbStandard;
  CBox<CComboBox, ModemData::EncapsulationType> m_cbEncapsulation;
  CBox<CComboBox, ModemData::AutoConfig> m_cbAutoConfig;
  ModemData::ADSLstd m_eStandard = ModemData::StdUnknown;
  int m_nVpi = 0;
  int m_nVci = 1;
  ModemData::EncapsulationType m_eEncapsulation = ModemData::EncapsulationUnknown;
  ModemData::AutoConfig m_eAutoConfig = ModemData::AutoConfigOff;
  std::string m_strCoVendor;
  std::string m_strConnectionType;
  int m_nFraming = -1;
  std::string m_strTrellis;
  // Whether the published encapsulation was set when the lists were last built: the lists
  // are built again when that changes, not whenever the selection and the record disagree
  // (a value the list lacks would rebuild every tick and wipe the user's choices).
  bool m_bEncapsulationSet = false;
  // Whether the published standard was known when the modem's values were last loaded: the
  // modem's identity (its configured standard) is read by a worker a step after the state
  // change that brings the encapsulation, so it can come a tick later and is loaded then.
  bool m_bStandardKnown = false;
};
