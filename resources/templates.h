// The program's dialog templates and pictures, as the window layer learns of them.
#pragma once
#include "platform/pm/pm.h"

const DLGTEMPLATE* ResFindDialog(ULONG idDlg);  // null when unknown
// Tells the window layer of the templates and the pictures (Qt resources under
// :/korvel); once, before WinInitialize.
void ResRegister(void);
