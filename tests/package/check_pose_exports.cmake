# Usage: cmake -DNM=<nm> -DLIBRARY=<libVeltranePose.so> -P check_pose_exports.cmake
# Fails when the pose library's defined dynamic symbols are anything but the functions
# of include/veltrane/pose.h, robust.h, camera.h, batch.h, problem.h, rig.h,
# distances.h, rotation.h and parallel.h (the solver's
# of include/veltrane/pose.h, robust.h, camera.h, batch.h, problem.h,
# distances.h, rotation.h, parallel.h and focal.h (the solver's
# objects inside it must stay local), or when one of those is missing. Names reserved to
# the toolchain are ignored, as for libVeltrane.
set(functions estimatePose statusName alignToDistances distanceFitResidual estimatePoseRobust robustStopName
              cameraModelName cameraParameterNames cameraProblem makeCamera cameraFromOpenCV
              cameraFromColmap projectPoint unprojectPixel estimatePoses estimatePosesRobust batchThreadCount findDistances
              solveDistances maximumDistancePointCount distanceThreadCount distanceSolveBytes
              solvePose solvePoseRobust solvePoses rotationVector rotationFromVector
              availableCores threadCountFor parallelFor rigProblem estimatePoseAndScale
              imageSizeProblem centredCamera)

include("${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake")
veltrane_dynamic_symbols("${NM}" "${LIBRARY}" names)

list(JOIN functions "|" alternatives)
set(unexpected "")
set(seen "")
foreach(name IN LISTS names)
  if(name MATCHES "^veltrane::(${alternatives})(\\[abi:[a-z0-9]+\\])?\\(")
    list(APPEND seen "${CMAKE_MATCH_1}")
  else()
    list(APPEND unexpected "${name}")
  endif()
endforeach()
set(missing ${functions})
if(seen)
  list(REMOVE_ITEM missing ${seen})
endif()
if(unexpected OR missing)
  list(JOIN unexpected "\n  " unexpectedText)
  list(JOIN missing "\n  " missingText)
  message(FATAL_ERROR "Dynamic symbols of ${LIBRARY} differ from the functions of the public headers in include/veltrane/.\n"
                      "Unexpected:\n  ${unexpectedText}\nMissing:\n  ${missingText}")
endif()
message(STATUS "${LIBRARY} exports the functions of the public headers in include/veltrane/ only")
