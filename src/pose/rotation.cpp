// The public forms of the pose module's rotation maps.
#include <veltrane/rotation.h>

#include "pose/small_algebra.h"

namespace veltrane {

Vector3 rotationVector(const Matrix3& rotation) { return pose_detail::rotationVector(rotation); }

Matrix3 rotationFromVector(const Vector3& rotationVector) { return pose_detail::rotationFromVector(rotationVector); }

}  // namespace veltrane
