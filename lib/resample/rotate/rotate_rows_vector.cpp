// Row tables of the vector levels on processors without them: the SSE, SSE2
// and SSE3 columns hold the generic level's row functions, as every other
// entry of the library does there. x86 builds take the tables from sse/,
// sse2/ and sse3/.
#include "resample/resample_internal.h"
#include "resample/rotate/rotate_internal.h"

#if !RESAMPLE_HAVE_X86
const RotateRowFunction* rotateRowTableSse() {
    return rotateRowTableGeneric();
}
const RotateRowFunction* rotateRowTableSse2() {
    return rotateRowTableGeneric();
}
const RotateRowFunction* rotateRowTableSse3() {
    return rotateRowTableGeneric();
}
#endif
