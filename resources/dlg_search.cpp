// Dialog template DLG_SEARCH: the search dialog in which the user works.
#include "platform/pm/pm.h"
#include "resources/container.h"

namespace {

// The second entry is the text colour while the button is highlighted: black instead of green.
const PRESPARAM ppStart[] = {{PP_FOREGROUNDCOLOR, 55, 159, 55},
                             {PP_HILITEFOREGROUNDCOLOR, 0, 0, 0}};
// CANCEL and END look alike but have an array each, so one can be recoloured without the other.
const PRESPARAM ppCancel[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}, {PP_HILITEFOREGROUNDCOLOR, 0, 0, 0}};
const PRESPARAM ppEnd[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}, {PP_HILITEFOREGROUNDCOLOR, 0, 0, 0}};
const PRESPARAM ppAllDrives[] = {{PP_FOREGROUNDCOLOR, 255, 2, 100}};
// Shared by the Duplicate Files and the File And Extension Specs check boxes; a change here
// recolours both. Each box toggles by itself, as nothing in the template ties one to the other.
const PRESPARAM ppMode[] = {{PP_FOREGROUNDCOLOR, 145, 23, 100}};

// Fills the last two fields of a DLGITEM, the array and its entry count, so the count follows the
// array: 2 for ppStart, 1 for ppMode. It needs a real array, since sizeof on a pointer would give
// a wrong count. Items with no colours of their own write nullptr, 0 instead.
#define PP(a) a, (ULONG)(sizeof(a) / sizeof(a[0]))

// In template order, which is also the Tab order.
const DLGITEM aItems[] = {
    {WC_ENTRYFIELD, "", IDC_PATH, 131, 62, 124, 8,
     WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL | ES_LEFT, nullptr, 0},
    {WC_BUTTON, "START", IDC_START, 129, 4, 51, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, PP(ppStart)},
    {WC_BUTTON, "CANCEL", IDC_CANCEL, 208, 4, 53, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     PP(ppCancel)},
    {WC_BUTTON, "END", IDC_END, 291, 4, 56, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, PP(ppEnd)},
    {WC_STATIC, "Search Path Specs...", IDC_PATHLABEL, 142, 74, 88, 8,
     WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP, nullptr, 0},
    {WC_STATIC, "", IDC_STATUS, 123, 50, 203, 8, WS_VISIBLE | WS_GROUP | SS_TEXT, nullptr, 0},
    {WC_ENTRYFIELD, "", IDC_FILESPEC, 283, 61, 50, 9,
     WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, nullptr, 0},
    {WC_STATIC, "File And Extension Specs...", IDC_SPECLABEL, 269, 74, 110, 8,
     WS_VISIBLE | WS_GROUP | SS_TEXT, nullptr, 0},
    {WC_BUTTON, "All Hard Drives", IDC_ALLDRIVES, 192, 25, 81, 10,
     WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, PP(ppAllDrives)},
    {WC_STATIC, "#115", IDC_LOGORIGHT, 312, 27, 20, 16, WS_VISIBLE | WS_GROUP | SS_BITMAP, nullptr,
     0},
    {WC_STATIC, "#112", IDC_LOGOLEFT, 137, 27, 20, 16, WS_VISIBLE | WS_GROUP | SS_BITMAP, nullptr,
     0},
    {WC_BUTTON, "Duplicate Files.", IDC_DUPLICATES, 368, 44, 74, 10,
     WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, PP(ppMode)},
    {WC_BUTTON, "File And Extension Specs", IDC_MATCHING, 368, 20, 117, 10,
     WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, PP(ppMode)},
    {WC_STATIC, "Search  For...", IDC_MODELABEL, 369, 66, 55, 8, WS_VISIBLE | WS_GROUP | SS_TEXT,
     nullptr, 0},
    {WC_STATIC, "", IDC_STATUSFRAME, 118, 0, 234, 51, WS_VISIBLE | WS_GROUP | SS_GROUPBOX, nullptr,
     0},
    {WC_CONTAINER, "Available Hard Drives", IDC_DRIVES, 6, 2, 99, 79,
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL | CCS_AUTOPOSITION | CCS_VERIFYPOINTERS |
         CCS_READONLY | CCS_MINIRECORDCORE,
     nullptr, 0},
};

}  // namespace

// Stands outside the unnamed namespace and is declared extern first, or the template would be
// local to this file and templates.cpp could not link to it.
extern const DLGTEMPLATE dlgSearch;
// The position may be negative because, without FS_SCREENALIGN, it is relative to the owner and
// not to the screen. The File And Extension Specs check box ends at 368 + 117 = 485, exactly the
// dialog's width, so a longer label there needs a wider dialog.
const DLGTEMPLATE dlgSearch = {DLG_SEARCH,
                               "KORVEL: Duplicate File Finder",
                               -54,
                               -14,
                               485,
                               84,
                               WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER,
                               FCF_TITLEBAR | FCF_SYSMENU,
                               nullptr,
                               0,
                               aItems,
                               (ULONG)(sizeof(aItems) / sizeof(aItems[0]))};
