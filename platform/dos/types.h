// Basic types, handles and message-parameter macros shared by every module.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint32_t BOOL;
typedef uint32_t APIRET;
typedef char* PSZ;
typedef const char* PCSZ;
typedef void* PVOID;
typedef ULONG* PULONG;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Handles are opaque numbers; 0 is "no handle".
typedef uintptr_t LHANDLE;
typedef LHANDLE HWND, HAB, HMQ, HPS, HBITMAP, HPOINTER, HMODULE;
typedef HWND* PHWND;
typedef ULONG TID, PID;
typedef TID* PTID;
#define NULLHANDLE ((LHANDLE)0)
#define HWND_DESKTOP ((HWND)1)

typedef void* MPARAM;
typedef void* MRESULT;
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(h))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) \
  ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define PVOIDFROMMP(mp) ((void*)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((uintptr_t)(mp)) >> 16))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROMP(p) ((MRESULT)(p))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))
#define PVOIDFROMMR(mr) ((void*)(mr))

typedef MRESULT (*PFNWP)(HWND, ULONG, MPARAM, MPARAM);
#define EXPENTRY

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

typedef struct _RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
} RECTL, *PRECTL;

typedef struct _QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
} QMSG, *PQMSG;

// Container date and time, as the records and the details view keep them.
typedef struct _CDATE {
  UCHAR day;    // 1-31
  UCHAR month;  // 1-12
  USHORT year;  // full calendar year
} CDATE;

// <sys/ttydefaults.h> (pulled in by termios and mount headers) defines CTIME as a
// control character; the container type needs the name.
#ifdef CTIME
#undef CTIME
#endif
typedef struct _CTIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR ucReserved;
} CTIME;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_PAINT 0x0023
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
#define WM_INITDLG 0x003B
#define WM_ERASEBACKGROUND 0x004F
#define WM_CHAR 0x007A
#define WM_USER 0x1000
