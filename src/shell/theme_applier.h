#pragma once

#include "core/appearance/theme_controller.h"

namespace quillon {

// Draws the application with the theme the ThemeController announces: the Fusion style
// with the theme's palette.
class ThemeApplier {
public:
    static void apply(const ThemeData &theme);
    // Applies the controller's theme now and whenever it changes.
    static void follow(ThemeController *controller);
};

} // namespace quillon
