// Start-up benchmark support (MORVALEN_TEST_FIRST_PAINT, see test_hooks.hpp).
#pragma once

#include <webkit2/webkit2.h>

namespace morvalen::platform {

// Adds the page script that notes the times of the first frame and of the login form's frame.
void add_first_paint_probe(WebKitUserContentManager* content);

// Once `view` has loaded and drawn the form, prints "first-paint-epoch-ms <ms>",
// "login-form-paint-epoch-ms <ms>" and "login-form-next-frame-epoch-ms <ms>" and ends the main
// loop.
void report_first_paint_when_loaded(WebKitWebView* view);

}  // namespace morvalen::platform
