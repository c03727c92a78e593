// Where test code finds the source tree and the interpreter of the Python oracles.
//
// Every test object is compiled with this header forced in (-include). The two paths live in
// one generated file of the build tree rather than on the compiler's command line: an absolute
// path there would make the compiler cache miss every test object in another checkout of the
// tree, although none of them depends on where the tree lies.
#pragma once

namespace vl_test_paths {

// The checkout's root folder, without a trailing slash.
const char* sourceDir();
// The Python interpreter the oracles run with.
const char* python();

}  // namespace vl_test_paths

#define VL_SOURCE_DIR (::vl_test_paths::sourceDir())
#define VL_PYTHON (::vl_test_paths::python())
