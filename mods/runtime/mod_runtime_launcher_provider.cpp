// The launcher's mod table over an empty catalogue: the feature slots answer
// "none", the last error says why an install was refused.
#include "psx_mod_launcher_provider.h"

#include <string>

#include "morvek_launcher.h"

namespace PSXMorvekV4 {
namespace {

std::string s_error;

const char* error_text(void*) { return s_error.c_str(); }
int32_t no_features(void*) { return 0; }
int32_t no_feature(void*, int32_t, MorvekLauncherCModFeature*) { return 0; }
int32_t no_option(void*, const char*, const char*, int32_t, MorvekLauncherCModOption*) { return 0; }
int32_t no_choice(void*, const char*, const char*, const char*, int32_t, MorvekLauncherCModChoice*) { return 0; }
int32_t no_enable(void*, const char*, const char*, int32_t) {
    s_error = "No mod feature of that name is installed.";
    return 0;
}
int32_t no_set(void*, const char*, const char*, const char*, const char*) {
    s_error = "No mod feature of that name is installed.";
    return 0;
}
int32_t no_packages(void*) { return 0; }
int32_t refuse_install(void*, const char*) {
    s_error = "Mod packages cannot be installed: this build has no mod package support.";
    return 0;
}

MorvekLauncherCModProvider make() {
    MorvekLauncherCModProvider p{};
    p.error = error_text;
    p.package_count = no_packages;
    p.install = refuse_install;
    p.feature_count = no_features;
    p.feature_get = no_feature;
    p.feature_option_get = no_option;
    p.feature_choice_get = no_choice;
    p.feature_enable = no_enable;
    p.feature_set_option = no_set;
    return p;
}

}  // namespace

MorvekLauncherCModProvider* mod_runtime_launcher_provider() {
    static MorvekLauncherCModProvider s_provider = make();
    return &s_provider;
}

}  // namespace PSXMorvekV4
