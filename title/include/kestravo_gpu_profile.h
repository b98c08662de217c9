// Kestravo's GPU constants: the guest blocks at which a deferred netplay
// present must wait. Start-up installs them with
// gpu_set_title_profile(kestravo_gpu_title_profile()).
#pragma once

#include "psx_gpu.h"

const GpuTitleProfile* kestravo_gpu_title_profile();
