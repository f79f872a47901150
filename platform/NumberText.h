#pragma once

#include <QChar>
#include <QString>

#include <stdexcept>
#include <string>

namespace ketrel
{

// A text that is not a number; what() is the message shown to the user.
class ConvertError : public std::runtime_error
{
public:
    explicit ConvertError(const QString& text);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The decimal separator of the user's regional settings.
QChar localeDecimalSeparator();

// The general format: at most 15 significant digits, no trailing zeros, no thousands separator;
// exponent form ("1,5E-7", "1E15") below 0.00001 and from 1E15 on. Infinities and NaN give "INF",
// "-INF" and "NAN".
QString numberText(double x, QChar decimalSeparator);
QString numberText(double x);

// The reverse of numberText: blanks around, a sign, digits with the separator, an exponent.
// Throws ConvertError for anything else, and for a value beyond the range of double.
double textToNumber(const QString& text, QChar decimalSeparator);
double textToNumber(const QString& text);

// The double nearest 10^n. Unlike std::pow of some C runtimes (MinGW's), exact to the last bit for
// |n| <= 22, so that decimal rounding gives the same doubles on every system.
double powerOfTen(int n);

// To the nearest integer, halves to the even one.
double roundHalfEven(double x);
// x / 10^-decimals rounded by roundHalfEven, times 10^-decimals, in double precision.
double roundToDecimals(double x, int decimals);

} // namespace ketrel
