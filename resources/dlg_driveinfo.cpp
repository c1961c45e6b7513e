// Dialog template DLG_DRIVEINFO: the facts of one drive.
#include "platform/pm/pm.h"
#include "resources/container.h"

// Describes a panel of captions and values for one drive, with CLOSE as its one tab stop. Captions
// carry their text here, while the value fields beside them start empty and have ids of their own,
// so that each can be set alone. ResFindDialog finds the template by DLG_DRIVEINFO.
#define TEXTSTYLE (WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP)

// Colours the dialog itself: it is passed in the template, not in an item.
static const PRESPARAM appDriveInfo[] = {{PP_BACKGROUNDCOLOR, 68, 102, 127}};
// The group box item passes the count 2 by hand; it must change with the entries here.
static const PRESPARAM appInfoFrame[] = {{PP_FOREGROUNDCOLOR, 0, 0, 0},
                                         {PP_BACKGROUNDCOLOR, 0, 0, 0}};
static const PRESPARAM appClose[] = {{PP_BACKGROUNDCOLOR, 33, 128, 99}};

// Positions count from the lower left corner, so the title at y 106 is on top and CLOSE at 0
// below. Value fields stay inside the frame, whose right edge is 7 + 169 = 176: the serial number
// ends at 115 + 56 = 171.
static const DLGITEM adiDriveInfo[] = {
    {WC_STATIC, "Drive G:", IDC_DRIVETITLE, 60, 106, 33, 10, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "Total Disk Space :", IDC_TOTALLABEL, 11, 34, 80, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "Free Disk Space :", IDC_FREELABEL, 12, 19, 76, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "Volume Name :", IDC_VOLUMELABEL, 10, 92, 66, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "Volume Serial Number :", IDC_SERIALLABEL, 11, 78, 102, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_INFOFRAME, 7, 15, 169, 107,
     WS_VISIBLE | WS_GROUP | SS_GROUPBOX | DT_HALFTONE, appInfoFrame, 2},
    {WC_STATIC, "Sectors Per Clusters :", IDC_SECTORSLABEL, 11, 64, 91, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "Bytes Per Sector :", IDC_BYTESLABEL, 12, 48, 86, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_VOLUME, 86, 92, 83, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_SERIAL, 115, 78, 56, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_SECTORS, 106, 64, 54, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_BYTES, 106, 47, 56, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_TOTAL, 93, 34, 78, 8, TEXTSTYLE, nullptr, 0},
    {WC_STATIC, "", IDC_FREE, 95, 19, 71, 8, TEXTSTYLE, nullptr, 0},
    {WC_BUTTON, "CLOSE", IDC_CLOSE, 68, 0, 46, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     appClose, 1},
};

// A const object is local to its file in C++ unless first declared extern; templates.cpp needs
// this one.
extern const DLGTEMPLATE dlgDriveInfo;
const DLGTEMPLATE dlgDriveInfo = {DLG_DRIVEINFO,
                                  "KORVEL    Drive Info ",
                                  85,
                                  4,
                                  182,
                                  125,
                                  WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER,
                                  FCF_TITLEBAR | FCF_SYSMENU,
                                  appDriveInfo,
                                  1,
                                  adiDriveInfo,
                                  sizeof(adiDriveInfo) / sizeof(adiDriveInfo[0])};
