/*
 * Turns the registers of the processor identification instruction into a class code and then a
 * vector level, and reads and writes the x87 and SSE control words. At start-up
 * readCpuIdentification() fills a CpuIdentification, classifyProcessor() maps it to a class,
 * levelForProcessorType() looks that up in kTypeLevels, and resampleInitFrom() stores the level in
 * resampleLevelValue, the one global variable written here. The feature probes stand apart from
 * that path and change nothing. The control routines act on registers of the calling thread, so a
 * changed setting lasts there until it is loaded again.
 */
#include "resample/resample_cpu.h"

#include <cstring>

#include "resample/resample_internal.h"

#if RESAMPLE_HAVE_X86
#include <cpuid.h>
#include <xmmintrin.h>
#endif

namespace {

constexpr uint32_t kEdxTsc = 1u << 4;
constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEdxHyperThreading = 1u << 28;
constexpr uint32_t kEcxSse3 = 1u << 0;
constexpr uint32_t kExtEdxLongMode = 1u << 29;
constexpr uint32_t kExtendedFeatureLeaf = 0x80000001u;

// The facts that decide a class, decoded once so that classifyIntel() and classifyOther() need no
// bit positions.
struct Features {
    uint32_t family;
    bool mmx, sse, sse2, sse3, multiLogical, ext64;
};

// The family is bits 8 to 11 of leaf 1 EAX: 0x0F43 >> 8 is 0x0F, so family 15.
Features featuresOf(const CpuIdentification& id) {
    Features f{};
    f.family = (id.featureEax >> 8) & 0xF;  // the extended family is not consulted
    f.mmx = id.featureEdx & kEdxMmx;
    f.sse = id.featureEdx & kEdxSse;
    f.sse2 = id.featureEdx & kEdxSse2;
    f.sse3 = id.featureEcx & kEcxSse3;
    // The count in EBX bits 16 to 23 has a meaning only while the hyper-threading flag is set,
    // hence the 0 otherwise. An EBX of 0x00020800 gives 2, which makes multiLogical true.
    uint32_t logical = (id.featureEdx & kEdxHyperThreading) ? (id.featureEbx >> 16) & 0xFF : 0;
    f.multiLogical = logical > 1;
    f.ext64 = id.extendedMaxLeaf >= kExtendedFeatureLeaf && (id.extendedEdx & kExtEdxLongMode);
    return f;
}

// Chooses by family first and by features within it, so equal features can give different classes.
// A family 6 processor with SSE3 still becomes cpuFamily6Sse2 and runs at the SSE2 level, since
// sse3 is read for family 15 alone.
int32_t classifyIntel(const Features& f) {
    switch (f.family) {
        case 7:
            return cpuFamily7;
        case 15:
            if (!f.sse2)
                return cpuFamily15NoSse2;
            if (f.sse3)
                return f.ext64 ? cpuFamily15Sse3Ext64 : cpuFamily15Sse3;
            return f.multiLogical ? cpuFamily15Sse2Multi : cpuFamily15Sse2;
        case 5:
            return f.mmx ? cpuFamily5Mmx : cpuFamily5;
        case 6:
            if (f.sse2)
                return cpuFamily6Sse2;
            if (f.sse)
                return cpuFamily6Sse;
            return f.mmx ? cpuFamily6Mmx : cpuFamily6;
        default:
            return cpuUnknown;
    }
}

// Ignores the family. The tests run from the newest extension down, because a processor with SSE3
// normally reports SSE and SSE2 as well and would otherwise stop at a lower class.
int32_t classifyOther(const Features& f) {
    if (f.sse3)
        return cpuOtherSse3;
    if (f.sse2)
        return cpuOtherSse2;
    if (f.sse)
        return cpuOtherSse;
    return cpuUnknown;
}

// One row of kTypeLevels. Each code that classifyProcessor() can return needs a row:
// resampleInitFrom() would silently run a class without one at the generic level.
struct TypeLevel {
    int32_t type;
    ResampleLevel level;
};

// The classes resampleInitForType accepts, with their levels.
constexpr TypeLevel kTypeLevels[] = {
    {-1, levelGeneric},
    {cpuUnknown, levelGeneric},
    {cpuFamily5, levelGeneric},
    {cpuFamily5Mmx, levelGeneric},
    {cpuFamily6, levelGeneric},
    {cpuFamily6Mmx, levelGeneric},
    {cpuFamily6Sse, levelSse},
    {cpuFamily7, levelSse},
    {cpuFamily15NoSse2, levelSse},
    {cpuOtherSse, levelSse},
    {cpuFamily15Sse2, levelSse2},
    {cpuFamily15Sse2Multi, levelSse2},
    {cpuFamily6Sse2, levelSse2},
    {cpuOtherSse2, levelSse2},
    {cpuFamily15Sse3, levelSse3},
    {cpuFamily15Sse3Ext64, levelSse3},
    {cpuOtherSse3, levelSse3},
};

#if RESAMPLE_HAVE_X86
struct Regs {
    uint32_t a, b, c, d;
};

Regs cpuid(uint32_t leaf) {
    Regs r{};
    __cpuid(leaf, r.a, r.b, r.c, r.d);
    return r;
}

bool identificationFlagToggles() {
#if defined(__x86_64__)
    return true;  // every 64-bit processor has the instruction
#else
    // Gives 0 on a 32-bit processor that lacks the instruction; executing it there would raise an
    // invalid-opcode fault.
    return __get_cpuid_max(0, nullptr) != 0;  // toggles the flags register's bit 21
#endif
}
#endif

}  // namespace

// The name is spread over the registers in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
// isGenuineIntel() joins them in the same order, so the two have to change together. vendor12 must
// supply 12 readable bytes; a terminator is not needed.
void setCpuVendor(CpuIdentification& id, const char* vendor12) {
    std::memcpy(&id.vendorEbx, vendor12, 4);
    std::memcpy(&id.vendorEdx, vendor12 + 4, 4);
    std::memcpy(&id.vendorEcx, vendor12 + 8, 4);
}

bool isGenuineIntel(const CpuIdentification& id) {
    char vendor[12];
    std::memcpy(vendor, &id.vendorEbx, 4);
    std::memcpy(vendor + 4, &id.vendorEdx, 4);
    std::memcpy(vendor + 8, &id.vendorEcx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

int32_t classifyProcessor(const CpuIdentification& id) {
    if (!id.hasIdentification)
        return cpuUnknown;
    Features f = featuresOf(id);
    return isGenuineIntel(id) ? classifyIntel(f) : classifyOther(f);
}

// An unlisted code gives the same level as a listed generic one, so only `known` tells the two
// apart.
ResampleLevel levelForProcessorType(int32_t type, bool* known) {
    for (const TypeLevel& entry : kTypeLevels) {
        if (entry.type == type) {
            if (known)
                *known = true;
            return entry.level;
        }
    }
    if (known)
        *known = false;
    return levelGeneric;
}

CpuIdentification readCpuIdentification() {
    CpuIdentification id;
#if RESAMPLE_HAVE_X86
    // The untouched defaults leave hasIdentification false, which classifyProcessor() turns into
    // cpuUnknown.
    if (!identificationFlagToggles())
        return id;
    id.hasIdentification = true;
    Regs leaf0 = cpuid(0);
    id.vendorEbx = leaf0.b;
    id.vendorEdx = leaf0.d;
    id.vendorEcx = leaf0.c;
    Regs leaf1 = cpuid(1);
    id.featureEax = leaf1.a;
    id.featureEbx = leaf1.b;
    id.featureEcx = leaf1.c;
    id.featureEdx = leaf1.d;
    id.extendedMaxLeaf = cpuid(0x80000000u).a;
    // The extended feature leaf is read only if the processor reports it; otherwise extendedEdx
    // stays 0 and ext64 becomes false.
    if (id.extendedMaxLeaf >= kExtendedFeatureLeaf)
        id.extendedEdx = cpuid(kExtendedFeatureLeaf).d;
#endif
    return id;
}

int32_t detectProcessorType() {
    return classifyProcessor(readCpuIdentification());
}

// The level is stored before the vendor is judged, so resampleOtherVendor still leaves a usable
// level: another vendor's processor with SSE2 returns 20 and runs at levelSse2.
ResampleStatus resampleInitFrom(const CpuIdentification& id) {
    resampleLevelValue.store(levelForProcessorType(classifyProcessor(id)),
                             std::memory_order_relaxed);
    return id.hasIdentification && isGenuineIntel(id) ? resampleOk : resampleOtherVendor;
}

// --- Feature probes ----------------------------------------------------------

#if RESAMPLE_HAVE_X86

uint32_t cpuMaxStandardLeaf() {
    return cpuid(0).a;
}
int32_t cpuHasTimeStampCounter() {
    return (cpuid(1).d & kEdxTsc) != 0;
}
int32_t cpuHasMmx() {
    return (cpuid(1).d & kEdxMmx) != 0;
}
int32_t cpuHasSse() {
    return (cpuid(1).d & kEdxSse) != 0;
}
int32_t cpuHasSse2() {
    return (cpuid(1).d & kEdxSse2) != 0;
}
int32_t cpuHasSse3() {
    return (cpuid(1).c & kEcxSse3) != 0;
}

// The flag alone is not enough: a processor may set it and still report a count of 1. This is the
// rule featuresOf() applies to multiLogical.
int32_t cpuHasMultipleLogical() {
    Regs r = cpuid(1);
    return (r.d & kEdxHyperThreading) && ((r.b >> 16) & 0xFF) > 1;
}

int32_t cpuHasExt64() {
    if (cpuid(0x80000000u).a < kExtendedFeatureLeaf)
        return 0;
    return (cpuid(kExtendedFeatureLeaf).d & kExtEdxLongMode) != 0;
}

// The instruction returns the counter in two 32-bit halves, EDX high and EAX low: halves 1 and 5
// give 0x100000005. It does not wait for earlier instructions to finish, so very short intervals
// are imprecise.
uint64_t readTimeStampCounter() {
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t(hi) << 32) | lo;
}

// The save instruction needs a 512-byte area on a 16-byte boundary and faults on any other
// address. Bit 6 of the mask stands for the denormals-are-zero mode; a mask of 0 counts as no
// support.
int32_t cpuHasDenormalsAreZero() {
    alignas(16) uint8_t area[512] = {};
    __asm__ __volatile__("fxsave %0" : "=m"(area) : : "memory");
    uint32_t mask;
    std::memcpy(&mask, area + 28, 4);  // the saved MXCSR_MASK field
    return mask != 0 && (mask & 0x40) != 0;
}

// Needs a processor whose cpuMaxStandardLeaf() is at least 2.
int32_t cacheSizeFromDescriptors(const uint32_t* table) {
    Regs r = cpuid(2);
    const uint32_t regs[4] = {r.a, r.b, r.c, r.d};
    return cacheSizeFromLeaf2(regs, table);
}

#else

uint32_t cpuMaxStandardLeaf() {
    return 0;
}
int32_t cpuHasTimeStampCounter() {
    return 0;
}
int32_t cpuHasMmx() {
    return 0;
}
int32_t cpuHasSse() {
    return 0;
}
int32_t cpuHasSse2() {
    return 0;
}
int32_t cpuHasSse3() {
    return 0;
}
int32_t cpuHasMultipleLogical() {
    return 0;
}
int32_t cpuHasExt64() {
    return 0;
}
uint64_t readTimeStampCounter() {
    return 0;
}
int32_t cpuHasDenormalsAreZero() {
    return 0;
}
int32_t cacheSizeFromDescriptors(const uint32_t*) {
    return -1;
}

#endif

// The low byte of EAX is the number of calls leaf 2 needs, not a descriptor. It must be 1 here and
// is then skipped, which leaves at most 15 descriptors for the array of 16. An EAX of 0x665B5001
// yields 0x50, 0x5B and 0x66.
int32_t cacheSizeFromLeaf2(const uint32_t regs[4], const uint32_t* table) {
    if ((regs[0] & 0xFF) != 1)
        return -1;
    uint8_t descriptors[16];
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (regs[i] & 0x80000000u)
            continue;  // register holds no descriptors
        for (int byte = (i == 0 ? 1 : 0); byte < 4; ++byte) {
            descriptors[count++] = uint8_t(regs[i] >> (8 * byte));
        }
    }
    // The table is the outer loop, so its order decides when several descriptors match: with rows
    // for 0x66 and then 0x50, the registers above give the size of 0x66.
    for (const uint32_t* entry = table; entry[0] != 0; entry += 2) {
        for (int k = 0; k < count; ++k) {
            if (descriptors[k] == (entry[0] & 0xFF))
                return int32_t(entry[1]);
        }
    }
    return -1;
}

// --- Floating-point control ----------------------------------------------------

namespace {

// Pairs an x87 exception bit with its abstract bit. The control and status words both keep the six
// exceptions in bits 0 to 5, so one table serves both: a set bit means masked in the control word
// and raised in the status word.
struct BitMap {
    uint32_t x87;
    uint32_t abstract;
};

constexpr BitMap kExceptionBits[] = {
    {1u << 0, 0x10}, {1u << 1, 0x80000}, {1u << 2, 0x8},
    {1u << 3, 0x4},  {1u << 4, 0x2},     {1u << 5, 0x1},
};
constexpr uint32_t kAbstractRounding = 0x300;
constexpr uint32_t kAbstractPrecision = 0x30000;
constexpr uint32_t kAbstractInfinity = 0x40000;

uint32_t exceptionsToAbstract(uint32_t word) {
    uint32_t a = 0;
    for (const BitMap& b : kExceptionBits) {
        if (word & b.x87)
            a |= b.abstract;
    }
    return a;
}

}  // namespace

uint32_t x87StatusToAbstract(uint32_t word) {
    return exceptionsToAbstract(word);
}

// Rebuilds the word field by field. For 0x037F the six exception bits give 0x8001F, while rounding
// field 0 and precision field 3 add nothing, so the result is 0x8001F.
uint32_t x87ControlToAbstract(uint32_t word) {
    uint32_t a = exceptionsToAbstract(word);
    a |= ((word >> 10) & 3) << 8;  // rounding field 1, 2, 3 -> 0x100, 0x200, 0x300
    // Indexed by the precision field. Field 1 is reserved and reads as 0, like the 64-bit field 3,
    // so it does not survive a round trip: abstractToX87Control() writes 3 for it.
    static constexpr uint32_t kPrecision[4] = {0x20000, 0, 0x10000, 0};
    a |= kPrecision[(word >> 8) & 3];
    if (word & (1u << 12))
        a |= kAbstractInfinity;
    return a;
}

// The inverse of x87ControlToAbstract() for the mapped fields only; all other bits come out as 0.
// 0x8001F gives 0x033F, not 0x037F, so setFloatControl() has to put the remaining bits back.
uint32_t abstractToX87Control(uint32_t abstract) {
    uint32_t word = 0;
    for (const BitMap& b : kExceptionBits) {
        if (abstract & b.abstract)
            word |= b.x87;
    }
    word |= ((abstract & kAbstractRounding) >> 8) << 10;
    uint32_t precision = abstract & kAbstractPrecision;
    uint32_t field = precision == 0x20000 ? 0 : precision == 0x10000 ? 2 : 3;
    word |= field << 8;
    if (abstract & kAbstractInfinity)
        word |= 1u << 12;
    return word;
}

#if RESAMPLE_HAVE_X86

uint32_t getSseControl() {
    return _mm_getcsr();
}
// A value with a reserved bit set makes the processor raise a general protection fault.
void loadSseControl(uint32_t value) {
    _mm_setcsr(value);
}

// 0x1F80 masks all six exceptions, clears their flags and selects rounding to nearest. Pass the
// returned value to loadSseControl() to restore the caller's state.
uint32_t resetSseControl() {
    uint32_t old = _mm_getcsr();
    _mm_setcsr(0x1F80);
    return old;
}

uint32_t setSseControlMasked(uint32_t value, uint32_t mask) {
    uint32_t old = _mm_getcsr();
    _mm_setcsr((old & ~mask) | (value & mask));
    return old;
}

// `bits` is the rounding field in place, one of 0, 0x2000, 0x4000 and 0x6000, not a number from 0
// to 3.
void updateSseRounding(uint32_t bits) {
    uint32_t old = _mm_getcsr();
    if ((old & 0x6000) != bits)
        _mm_setcsr((old & ~0x6000u) | (bits & 0x6000));
}

uint32_t getX87Control() {
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void loadX87Control(uint32_t word) {
    uint16_t w = uint16_t(word);
    __asm__ __volatile__("fldcw %0" : : "m"(w));
}

uint32_t getX87Status() {
    uint16_t word;
    __asm__ __volatile__("fnstsw %0" : "=m"(word));
    return word;
}

// The word is read before the clear, which would wipe the flags to be returned.
uint32_t takeX87Status() {
    uint32_t word = getX87Status();
    __asm__ __volatile__("fnclex");
    return word;
}

uint32_t setX87ControlMasked(uint32_t value, uint32_t mask) {
    uint32_t old = getX87Control();
    loadX87Control((old & ~mask) | (value & mask));
    return old;
}

// `value` may hold only bits of `mask`: it is compared and merged as it stands, whereas
// setX87ControlMasked() masks it first.
void updateX87Control(uint32_t value, uint32_t mask) {
    uint32_t old = getX87Control();
    if ((old & mask) != value)
        loadX87Control((old & ~mask) | value);
}

#else

uint32_t getSseControl() {
    return 0;
}
void loadSseControl(uint32_t) {}
uint32_t resetSseControl() {
    return 0;
}
uint32_t setSseControlMasked(uint32_t, uint32_t) {
    return 0;
}
void updateSseRounding(uint32_t) {}
uint32_t getX87Control() {
    return 0;
}
void loadX87Control(uint32_t) {}
uint32_t getX87Status() {
    return 0;
}
uint32_t takeX87Status() {
    return 0;
}
uint32_t setX87ControlMasked(uint32_t, uint32_t) {
    return 0;
}
void updateX87Control(uint32_t, uint32_t) {}

#endif

// Merges in the abstract form, then converts back. With the control word at 0x037F, value 0x10000
// and mask 0x30000 give the abstract 0x9001F, hence 0x023F; the kept bit 0x40 makes it 0x027F,
// which is 53-bit precision. The result is read back from the register. The SSE control register
// is not touched.
uint32_t setFloatControl(uint32_t value, uint32_t mask) {
    uint32_t abstract = (x87ControlToAbstract(getX87Control()) & ~mask) | (value & mask);
    uint32_t word = getX87Control();
    // Bits outside the abstract form (reserved ones) keep their values.
    constexpr uint32_t kMapped = 0x3F | (3u << 8) | (3u << 10) | (1u << 12);
    loadX87Control((word & ~kMapped) | abstractToX87Control(abstract));
    return x87ControlToAbstract(getX87Control());
}

uint32_t getFloatStatus() {
    return x87StatusToAbstract(getX87Status());
}
uint32_t takeFloatStatus() {
    return x87StatusToAbstract(takeX87Status());
}

// Tests the bit pattern: an exponent of all ones with a non-zero fraction. Infinity has a zero
// fraction and gives 0. With no floating-point comparison involved, compiler options that assume
// NaN away cannot remove the test.
int32_t isNanDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return ((bits >> 52) & 0x7FF) == 0x7FF && (bits & ((uint64_t(1) << 52) - 1)) != 0;
}

// An exponent of all ones marks both infinities and NaN, so one comparison excludes them together.
int32_t isFiniteDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return ((bits >> 52) & 0x7FF) != 0x7FF;
}
