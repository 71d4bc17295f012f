#pragma once

// Dialog data exchange and validation: each call moves one value between a control and a
// member (CDataExchange::m_bSaveAndValidate tells the direction) or checks a value read back.
// A failed check shows the class library's standard prompt and fails the exchange, which
// leaves the dialog open with the focus on the control.

#include "platform/afx/cstring.h"
#include "platform/afx/cwnd.h"

// The standard prompts' string ids. The texts are the program's resources; these are the
// library's own texts when the resources do not carry them.
inline constexpr UINT AFX_IDP_PARSE_INT = 0xF110;
inline constexpr UINT AFX_IDP_PARSE_REAL = 0xF111;
inline constexpr UINT AFX_IDP_PARSE_INT_RANGE = 0xF112;  // 61714
inline constexpr UINT AFX_IDP_PARSE_REAL_RANGE = 0xF113;
inline constexpr UINT AFX_IDP_PARSE_STRING_SIZE = 0xF114;
inline constexpr UINT AFX_IDP_PARSE_UINT = 0xF117;
// The prompt text of a standard id: the program's string, else the library's own.
std::string AfxStandardPrompt(UINT id);

void DDX_Control(CDataExchange* exchange, int id, CWnd& control);
void DDX_Text(CDataExchange* exchange, int id, CString& value);
void DDX_Text(CDataExchange* exchange, int id, int& value);
void DDX_Text(CDataExchange* exchange, int id, UINT& value);
void DDX_Text(CDataExchange* exchange, int id, long& value);
void DDX_Text(CDataExchange* exchange, int id, BYTE& value);
void DDX_Text(CDataExchange* exchange, int id, short& value);
void DDX_Check(CDataExchange* exchange, int id, int& value);
// The index of the checked button in the radio group that starts at id; -1 for none.
void DDX_Radio(CDataExchange* exchange, int id, int& value);
void DDX_CBIndex(CDataExchange* exchange, int id, int& index);
void DDX_CBString(CDataExchange* exchange, int id, CString& value);
void DDX_LBIndex(CDataExchange* exchange, int id, int& index);

void DDV_MinMaxInt(CDataExchange* exchange, int value, int minimum, int maximum);
void DDV_MinMaxUInt(CDataExchange* exchange, UINT value, UINT minimum, UINT maximum);
void DDV_MinMaxLong(CDataExchange* exchange, long value, long minimum, long maximum);
void DDV_MinMaxDWord(CDataExchange* exchange, DWORD value, DWORD minimum, DWORD maximum);
void DDV_MinMaxByte(CDataExchange* exchange, BYTE value, BYTE minimum, BYTE maximum);
void DDV_MaxChars(CDataExchange* exchange, const CString& value, int count);
