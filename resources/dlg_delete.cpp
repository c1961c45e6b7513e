// Dialog template DLG_DELETE: the system-modal delete confirmation.
#include "platform/pm/pm.h"
#include "resources/container.h"

// Lays out the confirmation that DeleteDlgProc runs: a list box for the file's name above a CANCEL
// and a DELETE button. ResFindDialog hands the template out by its id. DeleteDlgProc takes the
// window in mp1 of WM_INITDLG for the list box, which holds only while that is the first tab stop.
extern const DLGTEMPLATE dlgDelete;

static const PRESPARAM ppConfirmRed[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}};

// The list box is the first tab stop; CANCEL is the default button.
static const DLGITEM aDeleteItems[] = {
    {WC_LISTBOX, nullptr, IDC_DELETELIST, 9, 23, 204, 38, WS_VISIBLE | WS_TABSTOP | LS_HORZSCROLL,
     nullptr, 0},
    {WC_BUTTON, "CANCEL", IDC_DELETECANCEL, 8, 3, 40, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, nullptr, 0},
    {WC_BUTTON, "DELETE", IDC_DELETECONFIRM, 127, 3, 40, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ppConfirmRed, 1},
};

// FS_SYSMODAL matters to DeleteDlgProc, which keeps its request in a single static, reqOpen, that
// two open confirmations would share.
const DLGTEMPLATE dlgDelete = {DLG_DELETE,
                               "KORVEL  Delete Confirm",
                               67,
                               42,
                               228,
                               61,
                               WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER | FS_SYSMODAL,
                               FCF_TITLEBAR | FCF_SYSMENU | FCF_NOBYTEALIGN,
                               nullptr,
                               0,
                               aDeleteItems,
                               sizeof(aDeleteItems) / sizeof(aDeleteItems[0])};
