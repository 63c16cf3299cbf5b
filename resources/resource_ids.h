// Ids of the plug-in's Windows resources. Plain #defines only: the resource compiler's
// preprocessor reads this header as well as the C++ compiler.
#ifndef VELKAR_RESOURCE_IDS_H
#define VELKAR_RESOURCE_IDS_H

// Resource language of the dialog and every string-table block: LANG_BULGARIAN, SUBLANG_DEFAULT.
#define IDR_LANGUAGE_PRIMARY 2
#define IDR_LANGUAGE_SUB 1

#define IDD_EXPOSURE_CTRL 101

#define IDC_STATIC -1
#define IDC_SHUTTER_EDIT 1001
#define IDC_SHUTTER_SPIN 1002
#define IDC_FNUMBER_EDIT 1003
#define IDC_FNUMBER_SPIN 1004
#define IDC_ISO_EDIT 1005
#define IDC_ISO_SPIN 1006
#define IDC_TEMPERATURE_EDIT 1007
#define IDC_CAMNODE_PICK 1008
#define IDC_EV_EDIT 1009
#define IDC_EV_SPIN 1010
#define IDC_MODE_LIST 1011
#define IDC_WB_PRESET_LIST 1012
#define IDC_TEMPERATURE_SPIN 1013
#define IDC_WHITE_BALANCE_SWATCH 1014
#define IDC_PROJECT_NOTE 1015
#define IDC_FILM_LIST 1016
#define IDC_SILVER_RETENTION_EDIT 1017
#define IDC_SILVER_RETENTION_SPIN 1018
#define IDC_SILVER_RETENTION_LABEL 1019
#define IDC_VERSION_LINE 1020

#define IDS_SHUTTER_SPEED 102
#define IDS_F_NUMBER 103
#define IDS_ISO 104
#define IDS_MODE_FROM_CAMERA 105
#define IDS_MODE_FROM_EV 106
#define IDS_MODE_PHOTOGRAPHIC 107
#define IDS_EV 108
#define IDS_WB_CUSTOM 109
#define IDS_WB_NEUTRAL 110
#define IDS_WB_DAYLIGHT 111
#define IDS_WB_D75 112
#define IDS_WB_D65 113
#define IDS_WB_D55 114
#define IDS_WB_D50 115
#define IDS_ROLLOUT_TITLE 116
#define IDS_WB_TEMPERATURE 117

// Film k is named by string IDS_FILM_FIRST + k; the script lists them by number.
#define IDS_FILM_FIRST 2000

#endif
