#pragma once

#include "platform/Bytes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ketrel::test
{

// Bytes as a failing test prints them: "7F 30 31".
inline QString hexText(const Bytes& bytes)
{
    QStringList parts;
    for (std::uint8_t b : bytes)
        parts << QString::asprintf("%02X", unsigned(b));
    return parts.join(QLatin1Char(' '));
}

// Frames one after the other: "[21 F0] [30 16 07 FF]".
inline QString hexText(const std::vector<Bytes>& frames)
{
    QStringList parts;
    for (const Bytes& f : frames)
        parts << QStringLiteral("[%1]").arg(hexText(f));
    return parts.join(QLatin1Char(' '));
}

} // namespace ketrel::test
