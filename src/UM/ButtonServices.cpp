// The services the job-settings handlers reach through the buttons of the pages.
#include "ButtonServices.h"
#include "FontSubstitution.h"

namespace {

const JobControlServices kButtonServices = {
    ColorAdjustCommand,
    DeviceColorAdjustCommand,
    DownloadHeaderCommand,
    FontSubstitutionCommand,
    nullptr,  // installed-options query
};

}  // namespace

void InstallButtonServices() { SetJobControlServices(&kButtonServices); }
