// Kaiser window pieces shared by the filter designs of the resampler and the XA stream.
#pragma once

namespace plexa {

// Modified Bessel function of the first kind, order 0, by its power series to 39 terms.
inline double besselI0(double y)
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 39; ++i)
    {
        const double f = y / (2.0 * i);
        term *= f * f;
        sum += term;
    }
    return sum;
}

} // namespace plexa
