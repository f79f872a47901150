#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace ketrel
{

// Toolbar pictures, drawn in code so that the program carries no image files.
QIcon settingsIcon();
QIcon connectIcon();
QIcon disconnectIcon();
QIcon readAllIcon();
QIcon streamStartIcon();
QIcon streamStopIcon();
QIcon aboutIcon();
// Recording into a file: a red dot.
QIcon recordIcon();
// Opening a recording: a folder with a graph on it.
QIcon openRecordingIcon();
// The identification rows' write buttons: an arrow down into a chip.
QIcon writeIcon();

// A round lamp: lit in its hue, dark in plain grey, so that an unlit lamp never reads as lit.
QPixmap lampPixmap(const QColor& hue, bool lit, int size = 16);

} // namespace ketrel
