// Dialog template DLG_RESULTS: the search results in a details view.
#include "platform/pm/pm.h"
#include "resources/container.h"

// Lays out the dialog that ResultsDlgProc runs: a container of result rows, a count line above it
// and the action buttons below. InitResults takes mp1 of WM_INITDLG for the container, so that
// must stay the first tab stop. CCS_MINIRECORDCORE has to match ResultRecord, which begins with a
// MINIRECORDCORE, and CCS_SINGLESEL suits SelectedRecord, which asks for one row.
extern const DLGTEMPLATE dlgResults;

// Colours here run red, green, blue, whereas the RGB struct in InitResults is filled blue first.
static const PRESPARAM ppCountRed[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}};
static const PRESPARAM ppViewBlue[] = {{PP_FOREGROUNDCOLOR, 0, 0, 255}};
static const PRESPARAM ppDeleteRed[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}};
static const PRESPARAM ppEndRed[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}};
static const PRESPARAM ppExecuteOlive[] = {{PP_FOREGROUNDCOLOR, 100, 125, 25}};

// Template order is tab and z order; the container is the first tab stop.
static const DLGITEM aResultsItems[] = {
    {WC_CONTAINER, nullptr, IDC_RESULTS, 24, 23, 343, 125,
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL | CCS_READONLY | CCS_MINIRECORDCORE,
     nullptr, 0},
    {WC_STATIC, "", IDC_COUNT, 103, 154, 209, 8, WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP,
     ppCountRed, 1},
    {WC_BUTTON, "View File", IDC_VIEW, 17, 2, 49, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, ppViewBlue, 1},
    {WC_BUTTON, "Delete File", IDC_DELETE, 121, 2, 55, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     ppDeleteRed, 1},
    {WC_BUTTON, "END", IDC_RESULTSEND, 323, 3, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     ppEndRed, 1},
    {WC_BUTTON, "Execute File", IDC_EXECUTE, 225, 2, 62, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ppExecuteOlive, 1},
    {WC_STATIC, "#212", IDC_RESULTSLOGOLEFT, 4, 70, 20, 16, WS_VISIBLE | WS_GROUP | SS_BITMAP,
     nullptr, 0},
    {WC_STATIC, "#213", IDC_RESULTSLOGORIGHT, 372, 67, 20, 16, WS_VISIBLE | WS_GROUP | SS_BITMAP,
     nullptr, 0},
    {WC_STATIC, "", IDC_RESULTSFRAME, 22, 18, 347, 137, WS_VISIBLE | WS_GROUP | SS_GROUPBOX,
     nullptr, 0},
};

// With FS_SCREENALIGN the position 3, 7 is measured from the screen's corner, not the owner's. The
// right picture ends at 372 + 20 = 392, the full width.
const DLGTEMPLATE dlgResults = {
    DLG_RESULTS,
    "KORVEL",
    3,
    7,
    392,
    172,
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER | FS_SCREENALIGN,
    FCF_TITLEBAR | FCF_SYSMENU | FCF_NOBYTEALIGN,
    nullptr,
    0,
    aResultsItems,
    sizeof(aResultsItems) / sizeof(aResultsItems[0])};
