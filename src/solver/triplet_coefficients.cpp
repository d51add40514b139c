// The triple constraint: three law-of-cosines quadratics as nested polynomials, Z
// eliminated through a 4 x 4 Sylvester determinant, then Y through a 6 x 6 one. The
// row comes from this generic elimination every time, never from closed formulas.
#include "solver/triplet_coefficients.h"

#include "containers/matrix.h"
#include "polynomial/polynomial.h"

namespace veltrane {

void tripletCoefficients(double distanceJK, double distanceIK, double distanceIJ,
                         double cosineJK, double cosineIK, double cosineIJ, double* row)
{
    using inX = polynomial<double>;
    using inYoverX = polynomial<inX>;
    using inZoverYoverX = polynomial<inYoverX>;

    // Negated squares -(d * d) and the cosine terms cosine * -2.0.
    const double squareJK = -(distanceJK * distanceJK);
    const double squareIK = -(distanceIK * distanceIK);
    const double squareIJ = -(distanceIJ * distanceIJ);
    const double termJK = cosineJK * -2.0;
    const double termIK = cosineIK * -2.0;
    const double termIJ = cosineIJ * -2.0;

    // F1 = Z^2 - 2 cosineJK Y Z + Y^2 - distanceJK^2, the coefficients in Y constant in X.
    const inZoverYoverX f1(2u,
                           inYoverX(2u, inX(squareJK), inX(0.0), inX(1.0)),
                           inYoverX(1u, inX(0.0), inX(termJK)),
                           inYoverX(0u, inX(1.0)));
    // F2 = Z^2 - 2 cosineIK X Z + X^2 - distanceIK^2, the coefficients constant in Y.
    const inZoverYoverX f2(2u,
                           inYoverX(0u, inX(2u, squareIK, 0.0, 1.0)),
                           inYoverX(0u, inX(1u, 0.0, termIK)),
                           inYoverX(0u, inX(1.0)));
    // G = Y^2 - 2 cosineIJ X Y + X^2 - distanceIJ^2.
    const inYoverX g(2u, inX(2u, squareIJ, 0.0, 1.0), inX(1u, 0.0, termIJ), inX(1.0));

    const matrix<inYoverX> s1 = sylvesterMatrix(f1, f2);
    const inYoverX h = matrix_decomposer<inYoverX>::LaplacianDet(s1);
    const matrix<inX> s2 = sylvesterMatrix(h, g);
    const inX k = matrix_decomposer<inX>::LaplacianDet(s2);

    // Only now, with the whole elimination done, is the row written.
    for (unsigned p = 0; p <= 8; p += 2)
        row[p / 2] = k[p];
}

}  // namespace veltrane
