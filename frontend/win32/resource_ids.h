// The identifiers of the window's resources and controls, shared by the
// resource script and the code.
#pragma once

#define IDI_ZENK 1
#define IDD_FORM1 100
#define IDD_PROGRESS 101
#define IDA_FORM1 102

// The form's components.
#define IDC_BUTTON1 1001
#define IDC_OPENP 1002
#define IDC_SAVEP 1003
#define IDC_GROUPBOX1 1004
#define IDC_PACK 1005
#define IDC_UNPACK 1006
#define IDC_OPENB 1007
#define IDC_SAVEB 1008
#define IDC_INFORM 1009

// The progress window's.
#define IDC_PROGRESS_NAME 1101
#define IDC_PROGRESS_BAR 1102
#define IDC_PROGRESS_PERCENT 1103
#define IDC_PROGRESS_DETAIL 1104
