/*
 * Defines the one lookup table through which a resize kernel is reached by its group and sample
 * type.
 */
#include "resample/resize_kernel_table.h"

// Order is the contract: linear, one channel, 16-bit sits at 3 * 4 + 1 = 13, linearKernel1ch16u.
const ResizeKernel resizeKernelTable[kResizeKernelCount] = {
    nearestKernel3ch8u, nearestKernel3ch16u, nearestKernel3ch32f,  //
    nearestKernel1ch8u, nearestKernel1ch16u, nearestKernel1ch32f,  //
    nearestKernel4ch8u, nearestKernel4ch16u, nearestKernel4ch32f,  //
    linearKernelNch8u,  linearKernelNch16u,  linearKernelNch32f,   //
    linearKernel1ch8u,  linearKernel1ch16u,  linearKernel1ch32f,   //
    cubicKernelNch8u,   cubicKernelNch16u,   cubicKernelNch32f,    //
    cubicKernel1ch8u,   cubicKernel1ch16u,   cubicKernel1ch32f,    //
    lanczosKernelNch8u, lanczosKernelNch16u, lanczosKernelNch32f,  //
    lanczosKernel1ch8u, lanczosKernel1ch16u, lanczosKernel1ch32f,  //
};
