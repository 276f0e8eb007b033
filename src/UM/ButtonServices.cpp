// The services the job-settings handlers reach through the buttons of the pages.
#include "ButtonServices.h"

namespace {

const JobControlServices kButtonServices = {
    ColorAdjustCommand,
    DeviceColorAdjustCommand,
    DownloadHeaderCommand,
    nullptr,  // font substitution
    nullptr,  // installed-options query
};

}  // namespace

void InstallButtonServices() { SetJobControlServices(&kButtonServices); }
