// Resource and control ids of quorvan.exe, read by the resource script
// (res/win32/quorvan.rc) and by the code alike: plain #defines only, as the
// resource compiler understands nothing else.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_LEDRITH_DIALOG 102
#define IDD_NAME_DIALOG 160
#define IDD_CHECK_K510 164
#define IDD_CHECK_K310 165
#define IDD_CHECK_N30VEX 166
#define IDD_CHECK_K410 167
#define IDD_CHECK_N40VEX 168
#define IDD_DIFFERENT_K510 169
#define IDD_DIFFERENT_K310 170
#define IDD_DIFFERENT_N30VEX 171
#define IDD_DIFFERENT_N40VEX 172
#define IDD_DIFFERENT_K410 173

// The About entry's text, the picture and the icon.
#define IDS_ABOUTBOX 101
#define IDB_PRODUCT 150
#define IDR_MAINFRAME 153

// The About entry of the system menu.
#define IDM_ABOUTBOX 0x0010

// Controls of the main dialog.
#define IDC_STATUS_LOG 1003
#define IDC_DOWNLOAD 1012
#define IDC_PROGRESS 1014
#define IDC_SETTINGS_CHECK 1038
#define IDC_LIST_ATO 1045
#define IDC_LIST_LEVEL 1046
#define IDC_LIST_BELT 1047
#define IDC_LIST_OSPD 1048
#define IDC_LIST_AMSPD 1049
#define IDC_LIST_ACSPD 1050
#define IDC_LIST_AOSPD 1051
#define IDC_LIST_CLOCK 1052
#define IDC_LIST_OSL 1053
#define IDC_LIST_X 1054
#define IDC_LIST_KU 1055
#define IDC_LIST_KA 1056
#define IDC_LIST_ARROW 1057
#define IDC_LIST_GPS 1058
#define IDC_LIST_ATSPD 1059
#define IDC_LABEL_ATO 1066
#define IDC_LABEL_LEVEL 1067
#define IDC_LABEL_OSPD 1068
#define IDC_LABEL_BELT 1069
#define IDC_LABEL_OSL 1070
#define IDC_LABEL_AMSPD 1071
#define IDC_LABEL_ACSPD 1072
#define IDC_LABEL_AOSPD 1073
#define IDC_LABEL_CLOCK 1074
#define IDC_LABEL_GPS 1075
#define IDC_LABEL_X 1076
#define IDC_LABEL_KU 1077
#define IDC_LABEL_KA 1078
#define IDC_LABEL_ARROW 1079
#define IDC_LABEL_ATSPD 1080
#define IDC_INFO_MODEL 1082
#define IDC_INFO_FIRMWARE 1083
#define IDC_INFO_DATABASE 1084
#define IDC_INFO_LOADER 1085

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
