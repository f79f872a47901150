#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace ketrel {

// Toolbar pictures, drawn in code so that the program carries no image files.
QIcon settingsIcon();
QIcon connectIcon();
QIcon disconnectIcon();
QIcon readAllIcon();
QIcon streamStartIcon();
QIcon streamStopIcon();
QIcon aboutIcon();

// A round lamp; the dark picture keeps the hue, dimmed, so the two lamps stay told apart when off.
QPixmap lampPixmap(const QColor& hue, bool lit, int size = 16);

} // namespace ketrel
