#include "kestravo_interp_profile.h"

namespace {

const PsxInterpTitleProfile k_interp_profile = {
    0x8001A954u,  // entered by the interpreter and dispatched to
    0x80046264u,  // dispatched to beside it
};

}  // namespace

const PsxInterpTitleProfile* kestravo_interp_title_profile() { return &k_interp_profile; }
