#pragma once

#include <QFont>

namespace ketrel
{

// Makes Tahoma and Courier New resolvable: the window's metrics were laid out for them, so where the
// system lacks them the metric-compatible faces are loaded or substituted. Safe to call repeatedly.
void ensureFonts();

// Pixel-sized fonts, as the layout gives every size in pixels.
QFont tahomaFont(int pixelSize, bool bold);
QFont courierNewFont(int pixelSize, bool bold);

// The window's font: Tahoma, 12 pixels, bold.
QFont windowFont();
// Dialogs, message boxes and tooltips are no children of the window and take the application's
// fonts; these become the window's, so that every text of the program shows one face.
void useWindowFontEverywhere();

} // namespace ketrel
