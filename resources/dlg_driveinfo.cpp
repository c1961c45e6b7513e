// Dialog template DLG_DRIVEINFO (to be filled in).
#include "platform/pm.h"
#include "resources/container.h"

extern const DLGTEMPLATE dlgDriveInfo;
const DLGTEMPLATE dlgDriveInfo = {DLG_DRIVEINFO, "", 0, 0, 100, 100, 0, 0, nullptr, 0, nullptr, 0};
