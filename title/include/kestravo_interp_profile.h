// Kestravo's addresses the interpreter counts: the routine entered from both
// sides of the translated-code boundary and the second routine whose
// dispatches are counted beside it. Start-up installs them with
// psx_interp_set_title_profile(kestravo_interp_title_profile()).
#pragma once

#include "psx_interp_probes.h"

const PsxInterpTitleProfile* kestravo_interp_title_profile();
