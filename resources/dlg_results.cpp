// Dialog template DLG_RESULTS (to be filled in).
#include "platform/pm.h"
#include "resources/container.h"

extern const DLGTEMPLATE dlgResults;
const DLGTEMPLATE dlgResults = {DLG_RESULTS, "", 0, 0, 100, 100, 0, 0, nullptr, 0, nullptr, 0};
