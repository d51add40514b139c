// The pool of threads, declared with the public API (include/veltrane/parallel.h) since
// the batches, the tool and the Python binding share it; inside the libraries it is
// included by this name.
#pragma once

#include <veltrane/parallel.h>
