// Processor identification and floating-point control routines of the
// resampling library. Classification is a pure function of the identification
// registers, so every class can be checked from synthetic values. On builds
// for processors without the identification instruction the probes answer 0
// and the control routines do nothing.
#pragma once

#include <cstdint>

#include "resample/resample.h"

// The identification registers the classification reads.
struct CpuIdentification {
    bool hasIdentification = false;  // the flags register's bit 21 can be toggled
    uint32_t vendorEbx = 0, vendorEdx = 0, vendorEcx = 0;                     // leaf 0
    uint32_t featureEax = 0, featureEbx = 0, featureEcx = 0, featureEdx = 0;  // leaf 1
    uint32_t extendedMaxLeaf = 0;                                             // leaf 0x80000000 EAX
    uint32_t extendedEdx = 0;  // leaf 0x80000001 EDX, when that leaf exists
};

// Reads the registers of the processor this code runs on.
CpuIdentification readCpuIdentification();

// Builds the vendor registers of a 12-character vendor name (for tests).
void setCpuVendor(CpuIdentification& id, const char* vendor12);

bool isGenuineIntel(const CpuIdentification& id);

// The ProcessorType code of the registers.
int32_t classifyProcessor(const CpuIdentification& id);

// Level for a ProcessorType code; codes without a vector level give
// levelGeneric. `known` (optional) tells whether resampleInitForType accepts it.
ResampleLevel levelForProcessorType(int32_t type, bool* known = nullptr);

// resampleInit on given registers: sets the level and returns 0 for an
// identified "GenuineIntel" processor, 20 otherwise.
ResampleStatus resampleInitFrom(const CpuIdentification& id);

// --- Feature probes (each runs the identification instruction afresh) ------
uint32_t cpuMaxStandardLeaf();
int32_t cpuHasTimeStampCounter();
int32_t cpuHasMmx();
int32_t cpuHasSse();
int32_t cpuHasSse2();
int32_t cpuHasMultipleLogical();
int32_t cpuHasSse3();
int32_t cpuHasExt64();
uint64_t readTimeStampCounter();
int32_t cpuHasDenormalsAreZero();

// Size of the first entry of `table` (pairs of descriptor and size, ended by a
// zero descriptor) whose descriptor byte leaf 2 reports; -1 when none does or
// leaf 2 needs more than one call.
int32_t cacheSizeFromDescriptors(const uint32_t* table);
// The same on given leaf-2 registers (EAX, EBX, ECX, EDX).
int32_t cacheSizeFromLeaf2(const uint32_t regs[4], const uint32_t* table);

// --- Floating-point control ------------------------------------------------

// Loads the SSE control register with 0x1F80 and returns its previous value.
uint32_t resetSseControl();
uint32_t setSseControlMasked(uint32_t value, uint32_t mask);
uint32_t getSseControl();
void loadSseControl(uint32_t value);
// Replaces the rounding field (mask 0x6000) only when it differs from `bits`.
void updateSseRounding(uint32_t bits);

uint32_t setX87ControlMasked(uint32_t value, uint32_t mask);
uint32_t getX87Control();
uint32_t getX87Status();
// Returns the status word and clears the exception flags.
uint32_t takeX87Status();
void loadX87Control(uint32_t word);
// Loads (old & ~mask) | value only when (old & mask) differs from value.
void updateX87Control(uint32_t value, uint32_t mask);

// The abstract form of the x87 control and status words: exception bits 0x10
// invalid, 0x80000 denormal, 0x8 zero divide, 0x4 overflow, 0x2 underflow, 0x1
// inexact; rounding 0x100 down, 0x200 up, 0x300 toward zero; precision 0x20000
// 24-bit, 0x10000 53-bit, 0 64-bit; 0x40000 affine infinity.
uint32_t x87ControlToAbstract(uint32_t word);
uint32_t abstractToX87Control(uint32_t abstract);
uint32_t x87StatusToAbstract(uint32_t word);

// Replaces the abstract control bits under `mask` and returns the new form.
uint32_t setFloatControl(uint32_t value, uint32_t mask);
uint32_t getFloatStatus();
uint32_t takeFloatStatus();

int32_t isNanDouble(double value);
int32_t isFiniteDouble(double value);
