// The table of the program's dialog templates.
#include "resources/templates.h"

#include "resources/container.h"

// Made by rcc from korvel.qrc; called so that the pictures are linked in from the
// program's static library.
int qInitResources_korvel();

extern const DLGTEMPLATE dlgSearch;
extern const DLGTEMPLATE dlgResults;
extern const DLGTEMPLATE dlgDelete;
extern const DLGTEMPLATE dlgDriveInfo;

const DLGTEMPLATE* ResFindDialog(ULONG idDlg) {
  static const DLGTEMPLATE* const apTemplates[] = {&dlgSearch, &dlgResults, &dlgDelete,
                                                   &dlgDriveInfo};
  for (const DLGTEMPLATE* p : apTemplates)
    if (p->idDlg == idDlg) return p;
  return nullptr;
}

void ResRegister(void) {
  qInitResources_korvel();
  PmSetTemplates(ResFindDialog);
  PmSetPicturePrefix(":/korvel");
}
