/*
 * Orders two names by walking them together, digit runs compared as whole numbers and other
 * characters as unsigned bytes, until the first difference decides.
 */
#include "platform/PortNameOrder.h"

#include <cctype>
#include <string_view>

namespace ketrel
{

bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            // With leading zeros gone, the longer run is the greater number, so 2 precedes 10.
            // Nothing is converted to an integer, so a long run cannot overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (ca != cb)
                return ca < cb;
            ++i;
            ++j;
        }
    }
    // The name that ends first comes first. "COM01" and "COM1" both end here, and neither is less.
    return a.size() - i < b.size() - j;
}

} // namespace ketrel
