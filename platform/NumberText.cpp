/*
 * Writes doubles as text, reads them back and rounds them to decimals. Neither direction depends
 * on the C locale: writing takes digits and an exponent from to_chars and lays them out anew, and
 * reading checks the text itself before giving from_chars a plain copy. The overloads without a
 * separator ask the system locale at each call. Decimal rounding scales by a power of ten, rounds
 * to an integer and scales back.
 */
#include "platform/NumberText.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ketrel
{

namespace
{

constexpr int kSignificantDigits = 15;
// Decimal exponents outside [kFixedMinExponent, kFixedMaxExponent] are written in exponent form.
constexpr int kFixedMinExponent = -5;
// 1E14 has 15 integer digits and is still written out; 1E15 would need a sixteenth.
constexpr int kFixedMaxExponent = kSignificantDigits - 1;

bool isBlank(QChar ch)
{
    return ch == u' ' || ch == u'\t';
}

// ASCII digits only, since the parser narrows each accepted one to a char.
bool isDigit(QChar ch)
{
    return ch >= u'0' && ch <= u'9';
}

} // namespace

ConvertError::ConvertError(const QString& text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString()),
      m_text(text)
{
}

QChar localeDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

QString numberText(double x, QChar decimalSeparator)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero compares equal as well, so "-0" is never written.
    if (x == 0)
        return QStringLiteral("0");

    // d.dddddddddddddde±x, rounded to 15 digits; to_chars ignores the C locale's decimal point.
    std::array<char, 64> buf{};
    // One digit before the point and 14 after it. Rounding here hides binary noise: 0.1 + 0.2
    // comes out as 0.3.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                                   std::chars_format::scientific, kSignificantDigits - 1);
    const std::string sci(buf.data(), res.ptr);
    const auto ePos = sci.find('e');
    // Drops the point at index 1. 1234.5 arrives as 1.23450000000000e+03 and leaves the digits
    // "12345" with exponent 3.
    std::string digits = sci.substr(0, 1) + sci.substr(2, ePos - 2);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString text;
    if (x < 0)
        text += u'-';
    const auto digitsText = QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
    if (exponent < kFixedMinExponent || exponent > kFixedMaxExponent) {
        text += digitsText.front();
        if (digitsText.size() > 1)
            text += decimalSeparator + digitsText.mid(1);
        text += u'E' + QString::number(exponent);
    } else if (exponent >= 0) {
        // With exponent 3, "12345" splits after four digits into 1234 and 5, while 1200, trimmed
        // to "12", gets its two zeros back below.
        const qsizetype intDigits = exponent + 1;
        text += digitsText.left(intDigits);
        if (digitsText.size() > intDigits)
            text += decimalSeparator + digitsText.mid(intDigits);
        else
            text += QString(intDigits - digitsText.size(), u'0');
    } else {
        text += u'0';
        text += decimalSeparator;
        // For 0.00123 the digits are "123" and the exponent is -3, so two zeros follow the
        // separator.
        text += QString(-exponent - 1, u'0');
        text += digitsText;
    }
    return text;
}

QString numberText(double x)
{
    return numberText(x, localeDecimalSeparator());
}

double textToNumber(const QString& text, QChar decimalSeparator)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;

    // Rebuilt in the form from_chars reads, which takes no '+' and no locale.
    std::string plain;
    qsizetype i = begin;
    if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
        if (text.at(i) == u'-')
            plain += '-';
        ++i;
    }
    int mantissaDigits = 0;
    for (; i < end && isDigit(text.at(i)); ++i, ++mantissaDigits)
        plain += static_cast<char>(text.at(i).unicode());
    // Only the given separator is taken. With a comma, "1.5" stops at the point and is rejected as
    // unread text below.
    if (i < end && text.at(i) == decimalSeparator) {
        plain += '.';
        for (++i; i < end && isDigit(text.at(i)); ++i, ++mantissaDigits)
            plain += static_cast<char>(text.at(i).unicode());
    }
    // Digits on either side of the separator are enough, so ",5" and "5," pass, but a lone sign or
    // separator does not.
    if (mantissaDigits == 0)
        throw ConvertError(text);
    if (i < end && (text.at(i) == u'e' || text.at(i) == u'E')) {
        plain += 'e';
        ++i;
        if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
            if (text.at(i) == u'-')
                plain += '-';
            ++i;
        }
        int exponentDigits = 0;
        for (; i < end && isDigit(text.at(i)); ++i, ++exponentDigits)
            plain += static_cast<char>(text.at(i).unicode());
        if (exponentDigits == 0)
            throw ConvertError(text);
    }
    if (i != end)
        throw ConvertError(text);

    double value = 0;
    const auto res = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // The syntax is already checked, so this mainly catches a value out of range, such as 1E999.
    if (res.ec != std::errc() || res.ptr != plain.data() + plain.size())
        throw ConvertError(text);
    return value;
}

double textToNumber(const QString& text)
{
    return textToNumber(text, localeDecimalSeparator());
}

double powerOfTen(int n)
{
    // Every power of ten up to 10^22 is a double; a quotient of two doubles is correctly rounded.
    constexpr int kExact = 22;
    if (n < -kExact || n > kExact)
        return std::pow(10.0, n);
    // The divisor stays exact at each step, so a negative power is rounded only once, in the final
    // division.
    double p = 1;
    for (int i = 0; i < (n < 0 ? -n : n); ++i)
        p *= 10;
    return n < 0 ? 1 / p : p;
}

double roundHalfEven(double x)
{
    if (!std::isfinite(x))
        return x;
    const double below = std::floor(x);
    const double fraction = x - below;
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1;
    // An exact half: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, which is odd, so the
    // result is -2.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

double roundToDecimals(double x, int decimals)
{
    // Negated as a double: a count of INT_MIN, which a parameter file may hold, has no int negation.
    const double f = decimals >= -22 && decimals <= 22 ? powerOfTen(-decimals)
                                                       : std::pow(10.0, -static_cast<double>(decimals));
    // For two decimals f is 0.01, and 1.234 becomes about 123.4, then 123, then 1.23. A negative
    // count rounds before the point: with -2, 1250 gives 12.5, then 12, then 1200.
    const double r = roundHalfEven(x / f);
    return r * f;
}

} // namespace ketrel
