// The table of the program's dialog templates.
#include "platform/pm.h"
#include "resources/container.h"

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
