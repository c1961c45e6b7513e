// Dialog template DLG_DELETE (to be filled in).
#include "platform/pm.h"
#include "resources/container.h"

extern const DLGTEMPLATE dlgDelete;
const DLGTEMPLATE dlgDelete = {DLG_DELETE, "", 0, 0, 100, 100, 0, 0, nullptr, 0, nullptr, 0};
