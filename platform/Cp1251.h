#pragma once

#include "platform/Bytes.h"

#include <QChar>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace ketrel
{

// Windows-1251, the code page of the control unit's texts and of the program's files. Every byte maps,
// the one the code page leaves undefined (0x98) to U+0098, so bytes survive a round trip unchanged.
QChar cp1251ToUnicode(std::uint8_t byte);
QString cp1251ToUnicode(const std::uint8_t* data, std::size_t length);
QString cp1251ToUnicode(const Bytes& bytes);

// A character the code page lacks becomes '?', one for each character (also outside the BMP).
std::uint8_t unicodeToCp1251(QChar ch);
Bytes unicodeToCp1251(const QString& text);

bool isCp1251Char(QChar ch);

} // namespace ketrel
