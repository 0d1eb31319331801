#pragma once
// The biquad section and its cookbook designs. Double precision; designs run when a stage is
// configured, never on the audio path.

namespace vdr
{

// Second-order section in transposed direct form II. Coefficients are divided by a0.
// b0 = 1 and the rest 0 is the identity, the initial design of every section.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clear() { z1 = z2 = 0.0; }

    // Designs write the five coefficients and keep z1, z2, so a redesign continues the signal.
    // Q enters as alpha = sin(w0) / (2 Q); gains in dB enter as A = 10^(dB / 40).
    void setIdentity();
    void setLowPass(double hz, double fs, double q);
    void setHighPass(double hz, double fs, double q);
    void setBandPass(double hz, double fs, double q); // 0 dB peak gain
    void setAllPass(double hz, double fs, double q);
    void setPeaking(double hz, double fs, double q, double gainDb);
    void setLowShelf(double hz, double fs, double q, double gainDb);
    void setHighShelf(double hz, double fs, double q, double gainDb);
    void copyCoefficients(const Biquad& other)
    {
        b0 = other.b0;
        b1 = other.b1;
        b2 = other.b2;
        a1 = other.a1;
        a2 = other.a2;
    }
};

} // namespace vdr
