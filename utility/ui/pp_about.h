#pragma once

// The About page: the program's name, version, company and legal notice from its own version
// resource, links to the maker's web pages, the icon and the logo. Alt+click on the logo,
// when the utility was started with the advanced switch, adds or removes the advanced pages.

#include "platform/afx/ccontrols.h"
#include "platform/gdi/gdi.h"
#include "utility/ui/page_base.h"

class CPpAbout : public CMyPropertyPage {
 public:
  enum { IDD = 112 };
  CPpAbout();

  BOOL OnInitDialog() override;
  void OnLogoClicked();

  const CStaticHyperlink& ProductsLink() const { return m_linkProducts; }
  const CStaticHyperlink& SupportLink() const { return m_linkSupport; }
  const CStaticHyperlink& SiteLink() const { return m_linkSite; }

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  void OnDestroy() override;

 private:
  HBITMAP m_hLogo = nullptr;
  CStaticHyperlink m_linkProducts;
  CStaticHyperlink m_linkSupport;
  CStaticHyperlink m_linkSite;
};
