/*
 * Keeps the installed services, falling back to a built-in default instance when given null.
 */
#include "ui/ui_services.h"

namespace {
TZolUiServices gDefault;
TZolUiServices *gCurrent = &gDefault;
} // namespace

TZolUiServices &UIServices() { return *gCurrent; }

void SetUIServices(TZolUiServices *services) { gCurrent = services ? services : &gDefault; }
