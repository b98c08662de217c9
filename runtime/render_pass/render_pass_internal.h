// Between the render-pass files.
#pragma once

int render_pass_disabled();
int render_pass_running();
