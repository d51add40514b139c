// matrix_decomposer<T> is the group of the library's matrix algorithms, all static
// members. It is only declared here: each subsystem specialises it for the element
// types it works on, so the polynomial algebra and the decompositions never include
// each other.
//   - matrix_decomposer<polynomial<C>>: LaplacianDet           (polynomial/)
//   - matrix_decomposer<T>, T floating point: SVD, BidiagonalSVD,
//     CompactBidiagonalization and the QR-step helpers           (decomposition/)
#pragma once

namespace veltrane {

template <class T, class Enable = void>
struct matrix_decomposer;

}  // namespace veltrane
