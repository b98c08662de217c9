// Kestravo's addresses for interrupt delivery and the exception reports.
// Start-up installs them with psx_irq_set_title_profile(kestravo_irq_title_profile()).
#pragma once

#include "psx_irq_delivery.h"

const PsxIrqTitleProfile* kestravo_irq_title_profile();
