// Window, dialog, control and message services over Qt 6 Widgets. No Qt type is
// visible here. Coordinates grow upwards from the lower-left corner of the parent.
// Program strings are bytes; they become display text (UTF-8, invalid bytes and
// control characters shown as \xNN) only inside this layer.
#pragma once
#include "platform/dos/queue.h"
#include "platform/dos/types.h"

// ---- window styles, frame styles and flags ------------------------------------------
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL

#define FS_BORDER 0x00000100UL
#define FS_SYSMODAL 0x00000040UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_NOBYTEALIGN 0x00000008UL

#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_BORDER 0x00000200UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_ICON 0x00004000UL

#define CS_SIZEREDRAW 0x00000004UL
#define FID_CLIENT 0x8008  // id of a frame's client window

// ---- control classes and styles -----------------------------------------------------
#define WC_FRAME ((PCSZ) "#1")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_CONTAINER ((PCSZ) "#37")

#define BS_PUSHBUTTON 0x0000UL
#define BS_CHECKBOX 0x0001UL
#define BS_AUTOCHECKBOX 0x0002UL
#define BS_DEFAULT 0x0400UL

#define ES_LEFT 0x0000UL
#define ES_AUTOSCROLL 0x0004UL
#define ES_MARGIN 0x0008UL

#define SS_TEXT 0x0001UL
#define SS_GROUPBOX 0x0005UL
#define SS_BITMAP 0x0004UL  // the text is "#<bitmap id>"

#define DT_LEFT 0x0000UL
#define DT_TOP 0x0000UL
#define DT_CENTER 0x0100UL
#define DT_RIGHT 0x0200UL
#define DT_VCENTER 0x0400UL
#define DT_BOTTOM 0x0800UL
#define DT_HALFTONE 0x1000UL

#define LS_HORZSCROLL 0x0008UL

#define CCS_EXTENDSEL 0x0001UL
#define CCS_MULTIPLESEL 0x0002UL
#define CCS_SINGLESEL 0x0004UL
#define CCS_AUTOPOSITION 0x0008UL
#define CCS_VERIFYPOINTERS 0x0010UL
#define CCS_READONLY 0x0020UL
#define CCS_MINIRECORDCORE 0x0040UL

// ---- messages -----------------------------------------------------------------------
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_QUERYITEMTEXT 0x0168
#define LM_DELETEALL 0x016E
#define LIT_END (-1)

#define CM_ALLOCDETAILFIELDINFO 0x0330
#define CM_ALLOCRECORD 0x0331
#define CM_INSERTDETAILFIELDINFO 0x0338
#define CM_INSERTRECORD 0x0339
#define CM_QUERYCNRINFO 0x033B
#define CM_QUERYRECORD 0x033D
#define CM_QUERYRECORDEMPHASIS 0x033F
#define CM_REMOVERECORD 0x0344
#define CM_SETCNRINFO 0x0346
#define CM_SETRECORDEMPHASIS 0x0347

#define CN_ENTER 106
#define CN_INITDRAG 107

#define BN_CLICKED 1

// WM_COMMAND sources (high half of mp2's low short) and system commands.
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_OTHER 0
#define SC_CLOSE 0x8004

#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF  // WinDlgBox: the dialog could not be created

// ---- container values ---------------------------------------------------------------
#define CMA_TOP 0x0001UL
#define CMA_BOTTOM 0x0002UL
#define CMA_ZORDER 0x0008UL
#define CMA_FIRST 0x0010UL
#define CMA_LAST 0x0020UL
#define CMA_END 0x0040UL
#define CMA_PREV 0x0080UL
#define CMA_NEXT 0x0100UL

#define CMA_FREE 0x0001UL
#define CMA_INVALIDATE 0x0002UL

#define CMA_CNRTITLE 0x0001UL
#define CMA_DELTA 0x0002UL
#define CMA_FLWINDOWATTR 0x0004UL
#define CMA_PFIELDINFOLAST 0x0008UL
#define CMA_XVERTSPLITBAR 0x0010UL

#define CRA_SELECTED 0x0001UL
#define CRA_TARGET 0x0002UL
#define CRA_CURSORED 0x0004UL

#define CV_TEXT 0x0001UL
#define CV_NAME 0x0002UL
#define CV_ICON 0x0004UL
#define CV_DETAIL 0x0008UL
#define CA_CONTAINERTITLE 0x0200UL
#define CA_TITLESEPARATOR 0x0400UL
#define CA_DETAILSVIEWTITLES 0x8000UL

#define CFA_LEFT 0x0001UL
#define CFA_RIGHT 0x0002UL
#define CFA_CENTER 0x0004UL
#define CFA_TOP 0x0008UL
#define CFA_VCENTER 0x0010UL
#define CFA_BOTTOM 0x0020UL
#define CFA_STRING 0x0100UL
#define CFA_ULONG 0x0200UL  // shown as a 64-bit size (uint64_t at offStruct)
#define CFA_DATE 0x0400UL
#define CFA_TIME 0x0800UL
#define CFA_SEPARATOR 0x1000UL
#define CFA_HORZSEPARATOR 0x2000UL

typedef struct _MINIRECORDCORE {
  ULONG cb;
  ULONG flRecordAttr;
  POINTL ptlIcon;
  struct _MINIRECORDCORE* preccNextRecord;
  PSZ pszIcon;
  HPOINTER hptrIcon;
} MINIRECORDCORE, *PMINIRECORDCORE, RECORDCORE, *PRECORDCORE;

typedef struct _RECORDINSERT {
  ULONG cb;
  PRECORDCORE pRecordOrder;  // CMA_FIRST / CMA_END cast to a pointer, or a record
  PRECORDCORE pRecordParent;
  ULONG fInvalidateRecord;
  ULONG zOrder;
  ULONG cRecordsInsert;
} RECORDINSERT;

typedef struct _FIELDINFO {
  ULONG cb;
  ULONG flData;
  ULONG flTitle;
  PVOID pTitleData;
  ULONG offStruct;
  PVOID pUserData;
  struct _FIELDINFO* pNextFieldInfo;
  ULONG cxWidth;
} FIELDINFO, *PFIELDINFO;

typedef struct _FIELDINFOINSERT {
  ULONG cb;
  PFIELDINFO pFieldInfoOrder;  // CMA_FIRST / CMA_END cast, or a column
  ULONG fInvalidateFieldInfo;
  ULONG cFieldInfoInsert;
} FIELDINFOINSERT;

typedef struct _SIZEL {
  LONG cx;
  LONG cy;
} SIZEL;

typedef struct _CNRINFO {
  ULONG cb;
  PVOID pSortRecord;
  PFIELDINFO pFieldInfoLast;
  PFIELDINFO pFieldInfoObject;
  PSZ pszCnrTitle;
  ULONG flWindowAttr;
  POINTL ptlOrigin;
  ULONG cDelta;
  ULONG cRecords;
  SIZEL slBitmapOrIcon;
  SIZEL slTreeBitmapOrIcon;
  HBITMAP hbmExpanded;
  HBITMAP hbmCollapsed;
  HPOINTER hptrExpanded;
  HPOINTER hptrCollapsed;
  LONG cyLineSpacing;
  LONG cxTreeIndent;
  LONG cxTreeLine;
  ULONG cFields;
  LONG xVertSplitbar;
} CNRINFO, *PCNRINFO;

typedef struct _NOTIFYRECORDENTER {
  HWND hwndCnr;
  ULONG fKey;  // TRUE for Enter, FALSE for a double click
  PRECORDCORE pRecord;
} NOTIFYRECORDENTER;

typedef struct _CNRDRAGINIT {
  HWND hwndCnr;
  PRECORDCORE pRecord;
  LONG x;
  LONG y;
  LONG cx;
  LONG cy;
} CNRDRAGINIT;

// ---- presentation parameters, colours, pictures, pointers --------------------------
#define PP_FOREGROUNDCOLOR 1
#define PP_BACKGROUNDCOLOR 3
#define PP_HILITEFOREGROUNDCOLOR 5
#define PP_BORDERCOLOR 7
#define PP_DISABLEDFOREGROUNDCOLOR 9
#define PP_DISABLEDBACKGROUNDCOLOR 11

typedef struct _RGB {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
} RGB;

#define CLR_BACKGROUND 0
#define CLR_DEFAULT (-3)
#define DBM_NORMAL 0x0000UL
#define DBM_STRETCH 0x0004UL

#define SPTR_ARROW 1
#define SPTR_WAIT 3

// ---- message boxes ------------------------------------------------------------------
#define MB_OK 0x0000UL
#define MB_OKCANCEL 0x0001UL
#define MB_YESNO 0x0004UL
#define MB_ICONEXCLAMATION 0x0020UL
#define MB_INFORMATION 0x0030UL
#define MB_MOVEABLE 0x4000UL
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ERROR 0xFFFF

// ---- positions ------------------------------------------------------------------------
#define SWP_SIZE 0x0001UL
#define SWP_MOVE 0x0002UL
#define SWP_ZORDER 0x0004UL
#define SWP_SHOW 0x0008UL
#define SWP_HIDE 0x0010UL
#define HWND_TOP ((HWND)3)

typedef struct _SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
} SWP, *PSWP;

// ---- dialog templates (data in resources/) ---------------------------------------------
typedef struct _PRESPARAM {
  ULONG id;  // PP_...
  BYTE red, green, blue;
} PRESPARAM;

typedef struct _DLGITEM {
  PCSZ pszClass;  // WC_...
  PCSZ pszText;   // may be null; "#<id>" for SS_BITMAP
  ULONG id;
  LONG x, y, cx, cy;  // dialog units, lower-left corner
  ULONG flStyle;      // WS_... | class styles
  const PRESPARAM* pPresParams;
  ULONG cPresParams;
} DLGITEM;

typedef struct _DLGTEMPLATE {
  ULONG idDlg;
  PCSZ pszTitle;
  LONG x, y, cx, cy;  // dialog units from the lower-left corner of the screen
  ULONG flStyle;      // WS_..., FS_...
  ULONG flFrame;      // FCF_...
  const PRESPARAM* pPresParams;
  ULONG cPresParams;
  const DLGITEM* pItems;
  ULONG cItems;
} DLGTEMPLATE;

// The program registers where its templates and pictures are, once, before it loads a
// dialog or a picture: a look-up of templates by id (null when unknown), and the Qt
// resource folder holding bitmaps/<id>.png and pointers/<id>-<size>.png (":/korvel").
typedef const DLGTEMPLATE* (*PFNFINDDLG)(ULONG idDlg);
void PmSetTemplates(PFNFINDDLG pfnFind);
void PmSetPicturePrefix(PCSZ pszPrefix);

// ---- anchor block, queue, classes, windows -----------------------------------------------
// Fails cleanly (NULLHANDLE, one line on standard error) when no display is reachable.
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                      ULONG cbWindowData);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WinPostMsg is in platform/dos/queue.h.

// ---- painting ------------------------------------------------------------------------
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
BOOL GpiErase(HPS hps);
HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG idBitmap, LONG cx, LONG cy);
BOOL GpiDeleteBitmap(HBITMAP hbm);
// DBM_NORMAL: pvDst is a POINTL (lower-left corner), own size, clipped.
// DBM_STRETCH: pvDst is a RECTL that the picture fills exactly.
BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL prclSrc, PVOID pvDst, LONG clrFore, LONG clrBack,
                   ULONG fl);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);

// ---- dialogs ---------------------------------------------------------------------------
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);  // runs a loaded dialog modally, then destroys it
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- controls and windows ----------------------------------------------------------------
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
ULONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
ULONG WinQueryWindowUShortId(HWND hwnd);  // the control id
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
BOOL WinFocusChange(HWND hwndDesktop, HWND hwndNewFocus, ULONG flFocusChange);
HWND WinQueryFocus(HWND hwndDesktop);
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
BOOL WinSetPresParam(HWND hwnd, ULONG idAttrType, ULONG cbAttrValue, PVOID pAttrValue);
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer);
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fCopy);
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HPOINTER WinQueryPointer(HWND hwndDesktop);
// DosBeep (platform/dos/dos.h) sounds through this layer once WinInitialize has run.
