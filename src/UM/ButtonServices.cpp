// The services the job-settings handlers reach through the buttons of the pages.
#include "ButtonServices.h"
#include "FontSubstitution.h"
#include "InstalledOptions.h"

namespace {

const JobControlServices kButtonServices = {
    ColorAdjustCommand,
    DeviceColorAdjustCommand,
    DownloadHeaderCommand,
    FontSubstitutionCommand,
    QueryInstalledOptions,
};

}  // namespace

void InstallButtonServices() { SetJobControlServices(&kButtonServices); }
