// Dialog template DLG_SEARCH (to be filled in).
#include "platform/pm.h"
#include "resources/container.h"

extern const DLGTEMPLATE dlgSearch;
const DLGTEMPLATE dlgSearch = {DLG_SEARCH, "", 0, 0, 100, 100, 0, 0, nullptr, 0, nullptr, 0};
