// One row of the distance solver's coefficient matrix: the quartic in s = X^2 that the
// law of cosines gives for a reference point (distance X from the camera centre) and a
// pair j, k of other points (distances Y, Z), after Z and then Y are eliminated by
// resultants over nested polynomials.
#pragma once

namespace veltrane {

// distanceJK, distanceIK, distanceIJ: distances between the object points of the
// triple; cosineJK, cosineIK, cosineIJ: cosines of the angles between their image rays.
// Writes the coefficients of s^0 .. s^4 to row[0] .. row[4], and nothing else, once the
// whole elimination has succeeded. Takes the straight-line path where it applies and
// the generic elimination otherwise; both give the same bits.
void tripletCoefficients(double distanceJK, double distanceIK, double distanceIJ,
                         double cosineJK, double cosineIK, double cosineIJ, double* row);

// The two paths of tripletCoefficients, for tests and benchmarks.
//
// The generic elimination: nested polynomials, Sylvester matrices and Laplace
// determinants, for any input and floating-point mode.
void genericTripletCoefficients(double distanceJK, double distanceIK, double distanceIJ,
                                double cosineJK, double cosineIK, double cosineIJ, double* row);

// Whether the straight-line path applies: every square and cosine term finite and far
// from overflow, in round-to-nearest with tiny results kept (no flush to zero).
bool straightLineApplies(double distanceJK, double distanceIK, double distanceIJ,
                         double cosineJK, double cosineIK, double cosineIJ);

}  // namespace veltrane
