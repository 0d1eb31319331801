/*
 * Designs share one recipe: terms turns the frequency, rate and Q into the cosine, sine and alpha
 * of w0; each design builds its six cookbook coefficients from them; assign divides them by a0
 * into the section's five. Only coefficients change, so z1 and z2 carry over into the new design.
 */
#include "Biquad.h"

#include "Maths.h"

#include <cmath>

namespace vdr
{

namespace
{
struct DesignTerms
{
    double c, s, alpha;
};

// w0 = 2π hz / fs in radians per sample: 1000 Hz at 48 kHz gives w0 ≈ 0.1309, and Q 0.7 then gives
// alpha ≈ 0.1305 / 1.4 ≈ 0.0932.
DesignTerms terms(double hz, double fs, double q)
{
    const double w0 = 2.0 * kPi * hz / fs;
    const double s = expmath::sine(w0);
    return {expmath::cosine(w0), s, s / (2.0 * q)};
}
} // namespace

void Biquad::setIdentity()
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

// a0 comes first and is divided out of the other five, so process never multiplies by a
// normalizing term.
static void assign(Biquad& f, double a0, double b0, double b1, double b2, double a1, double a2)
{
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
}

void Biquad::setLowPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setHighPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setBandPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, alpha, 0.0, -alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setAllPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, 1.0 - alpha, -2.0 * c, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeaking(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // A = 10^(dB / 40) is the square root of the linear gain: +6 dB gives A ≈ 1.413, and at w0 the
    // section reaches A² ≈ 2.0.
    const double A = expmath::powerOfTen(gainDb / 40.0);
    assign(*this, 1.0 + alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c, 1.0 - alpha / A);
}

void Biquad::setLowShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = expmath::powerOfTen(gainDb / 40.0);
    // k = 2√A·alpha sets the shelf's slope through Q.
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) + (A - 1.0) * c + k, A * ((A + 1.0) - (A - 1.0) * c + k),
           2.0 * A * ((A - 1.0) - (A + 1.0) * c), A * ((A + 1.0) - (A - 1.0) * c - k),
           -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - k);
}

void Biquad::setHighShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = expmath::powerOfTen(gainDb / 40.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) - (A - 1.0) * c + k, A * ((A + 1.0) + (A - 1.0) * c + k),
           -2.0 * A * ((A - 1.0) + (A + 1.0) * c), A * ((A + 1.0) + (A - 1.0) * c - k),
           2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - k);
}

} // namespace vdr
