// The sixteen failure texts a host can catch, written out once for every test. They
// are typed here from the library's documented list, not taken from its sources, so a
// changed character in a thrown text shows as a failure.
#pragma once

namespace veltrane_test::text {

inline const char* const bufferIndex = "Buffer Class Error : InvalidIndex() const";
inline const char* const bufferAllocate = "Buffer Class Error : allocate(unsigned)";
inline const char* const bufferSwap = "Buffer Class Error : swap(buffer &)";
inline const char* const bufferAssign = "Buffer Class Error : operator =(const buffer &)";
inline const char* const clusterIndex = "Cluster Class Error : InvalidIndex() const";
inline const char* const matrixIndex = "Matrix Class Error : InvalidIndex() const";
inline const char* const matrixAssign = "Matrix Class Error : operator =(const matrix &)";
inline const char* const stack = "Matrix Operator Error : operator %(const matrix &,const matrix &)";
inline const char* const laplacianEmpty =
    "Matrix Decomposer Class Error : LaplacianDet(const matrix &)";
inline const char* const laplacianNotSquare = "LaplacianDet(const matrix &)";
inline const char* const house = "Matrix Decomposition Class Error : house(const matrix &)";
inline const char* const outerProduct =
    "Matrix Decomposition Class Error : OuterProduct(const matrix &,const matrix &)";
inline const char* const product = "Matrix Operator Error : operator *(const matrix &,const matrix &)";
inline const char* const addAssign = "Matrix Operator Error : operator +=(matrix &,const matrix &)";
inline const char* const bidiagonalization =
    "Matrix Decomposer Class Error : CompactBidiagonalization(matrix &,matrix &,matrix &)";
inline const char* const svd = "Matrix Decomposer Class Error : SVD(const matrix &,const T &)";

}  // namespace veltrane_test::text
