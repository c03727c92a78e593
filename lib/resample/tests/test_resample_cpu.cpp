/*
 * Checks how a processor is classified, how its class selects the instruction-set level, and the
 * helpers for floating-point control words, cache descriptors and double classes. Most cases build
 * an identification record by hand and pass it to the classifier and to the init routine, so they
 * don't depend on the machine; one test compares real detection with a script's answer. The init
 * routines change a level shared by the whole process, so the tests that call them first create a
 * ForcedLevel guard.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "resample/resample_cpu.h"
#include "resample_test_support.h"

namespace {

using resample_test::ForcedLevel;

// Feature bits of CPUID leaf 1, EDX on this line. On the next line kSse3 belongs to leaf 1 ECX and
// kLongMode to leaf 0x80000001 EDX, so equal positions would not clash.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kHt = 1u << 28;
constexpr uint32_t kSse3 = 1u << 0, kLongMode = 1u << 29;

struct CpuCase {
    const char* vendor;
    uint32_t family;
    uint32_t edx;      // leaf 1 EDX features
    uint32_t ecx;      // leaf 1 ECX features
    uint32_t logical;  // leaf 1 EBX bits 16..23
    bool ext64;        // leaf 0x80000001 EDX bit 29, with that leaf present
    int32_t code;
    ResampleLevel level;
};

CpuIdentification makeCpu(const CpuCase& c) {
    CpuIdentification id;
    id.hasIdentification = true;
    setCpuVendor(id, c.vendor);
    // Extended family and model bits must not matter.
    id.featureEax = (c.family << 8) | (0xFFu << 20) | 0x3;
    id.featureEbx = c.logical << 16;
    id.featureEdx = c.edx;
    id.featureEcx = c.ecx;
    // High enough to cover leaf 0x80000001 in every case, so ext64 alone decides whether the
    // 64-bit flag is seen.
    id.extendedMaxLeaf = 0x80000008u;
    id.extendedEdx = c.ext64 ? kLongMode : 0;
    return id;
}

// For GenuineIntel the family is decided before the features: family 6 with SSE3 and the 64-bit
// flag is still code 9. In family 15 with SSE2, code 7 needs both the HT flag and a logical count
// above 1; either one alone gives 6. Other vendors get 64, 65 or 66 for SSE, SSE2 or SSE3, and 0
// without SSE.
const CpuCase kCpuCases[] = {
    {"GenuineIntel", 5, 0, 0, 0, false, 1, levelGeneric},
    {"GenuineIntel", 5, kMmx, 0, 0, false, 2, levelGeneric},
    {"GenuineIntel", 6, 0, 0, 0, false, 3, levelGeneric},
    {"GenuineIntel", 6, kMmx, 0, 0, false, 4, levelGeneric},
    {"GenuineIntel", 6, kMmx | kSse, 0, 0, false, 5, levelSse},
    {"GenuineIntel", 15, kSse | kSse2, 0, 1, false, 6, levelSse2},
    {"GenuineIntel", 15, kSse | kSse2, 0, 2, false, 6, levelSse2},  // count without HT flag
    {"GenuineIntel", 15, kSse | kSse2 | kHt, 0, 1, false, 6, levelSse2},
    {"GenuineIntel", 15, kSse | kSse2 | kHt, 0, 2, false, 7, levelSse2},
    {"GenuineIntel", 15, kSse | kSse2, kSse3, 0, false, 8, levelSse3},
    {"GenuineIntel", 6, kSse | kSse2, 0, 0, false, 9, levelSse2},
    {"GenuineIntel", 6, kSse | kSse2, kSse3, 0, true, 9, levelSse2},  // family before features
    {"GenuineIntel", 7, 0, 0, 0, false, 16, levelSse},
    {"GenuineIntel", 15, kMmx | kSse, kSse3, 0, true, 17, levelSse},
    {"GenuineIntel", 15, kSse | kSse2 | kHt, kSse3, 4, true, 32, levelSse3},
    {"GenuineIntel", 4, kSse | kSse2, kSse3, 0, false, 0, levelGeneric},
    {"AuthenticAMD", 15, kSse, 0, 0, false, 64, levelSse},
    {"AuthenticAMD", 6, kSse | kSse2, 0, 0, true, 65, levelSse2},
    {"CentaurHauls", 6, kSse | kSse2, kSse3, 0, false, 66, levelSse3},
    {"AuthenticAMD", 6, kMmx, 0, 0, false, 0, levelGeneric},
    {"GenuineIntez", 6, kSse | kSse2, 0, 0, false, 65, levelSse2},  // vendor compared whole
};

TEST(ResampleCpu, ClassifiesEveryProcessorTypeAndInitReportsTheVendor) {
    ForcedLevel restore(levelGeneric);
    for (const CpuCase& c : kCpuCases) {
        SCOPED_TRACE(testing::Message()
                     << c.vendor << " family " << c.family << " code " << c.code);
        CpuIdentification id = makeCpu(c);
        EXPECT_EQ(classifyProcessor(id), c.code);
        bool intel = std::string(c.vendor) == "GenuineIntel";
        // resampleOtherVendor is a warning rather than a refusal: the level is still set from the
        // features, as the next check shows.
        EXPECT_EQ(resampleInitFrom(id), intel ? resampleOk : resampleOtherVendor);
        EXPECT_EQ(resampleLevelIndex(), c.level);
    }
}

TEST(ResampleCpu, Ext64NeedsTheExtendedLeaf) {
    CpuIdentification id =
        makeCpu({"GenuineIntel", 15, kSse | kSse2, kSse3, 0, true, 32, levelSse3});
    EXPECT_EQ(classifyProcessor(id), 32);
    // With the maximum lowered, the same flag bits count for nothing, and the class falls from 32
    // to 8, that of a family 15 processor with SSE3 but no 64-bit flag.
    id.extendedMaxLeaf = 0x80000000u;  // leaf 0x80000001 absent: its bits are not trusted
    EXPECT_EQ(classifyProcessor(id), 8);
}

TEST(ResampleCpu, NoIdentificationGivesGenericAndAWarning) {
    ForcedLevel restore(levelSse2);
    CpuIdentification id = makeCpu({"GenuineIntel", 6, kSse | kSse2, 0, 0, false, 9, levelSse2});
    // The feature bits stay filled in, so code 0 can only come from this flag. The guard's SSE2
    // start makes the drop to generic visible.
    id.hasIdentification = false;
    EXPECT_EQ(classifyProcessor(id), 0);
    EXPECT_EQ(resampleInitFrom(id), resampleOtherVendor);
    EXPECT_EQ(resampleLevelIndex(), levelGeneric);
}

TEST(ResampleCpu, InitForTypeAcceptsOnlyTheListedCodes) {
    ForcedLevel restore(levelGeneric);
    struct {
        int32_t type;
        ResampleLevel level;
    } const accepted[] = {{-1, levelGeneric}, {0, levelGeneric}, {1, levelGeneric},
                          {2, levelGeneric},  {3, levelGeneric}, {4, levelGeneric},
                          {5, levelSse},      {16, levelSse},    {17, levelSse},
                          {64, levelSse},     {6, levelSse2},    {7, levelSse2},
                          {9, levelSse2},     {65, levelSse2},   {8, levelSse3},
                          {32, levelSse3},    {66, levelSse3}};
    for (const auto& a : accepted) {
        // Code 9 selects SSE2 and code 8 selects SSE3, so the starting level always differs from
        // the expected one and a call that changes nothing is caught.
        resampleInitForType(a.level == levelSse3 ? 9 : 8);  // start from another level
        EXPECT_EQ(resampleInitForType(a.type), resampleOk) << a.type;
        EXPECT_EQ(resampleLevelIndex(), a.level) << a.type;
    }
    // Mostly direct neighbours of accepted codes. A refused code must leave the SSE2 level set by
    // 65 in place.
    for (int32_t type : {-2, 10, 15, 18, 31, 33, 63, 67, 1000}) {
        ASSERT_EQ(resampleInitForType(65), resampleOk);
        EXPECT_EQ(resampleInitForType(type), resampleBadProcessorType) << type;
        EXPECT_EQ(resampleLevelIndex(), levelSse2) << type;
    }
}

// The class this machine reports agrees with what /proc/cpuinfo says.
TEST(ResampleCpu, DetectionAgreesWithCpuinfo) {
    int status = 0;
    std::string out = resample_test::runOracle("resample_cpuinfo.py", "", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream fields(out);
    int32_t code = -1, level = -1, initStatus = -1;
    fields >> code >> level >> initStatus;
    EXPECT_EQ(detectProcessorType(), code);
    ForcedLevel restore(levelGeneric);
    EXPECT_EQ(resampleInit(), initStatus);
    EXPECT_EQ(resampleLevelIndex(), level);
}

// The x87 word keeps exception masks in bits 0 to 5, precision in bits 8 and 9, and rounding in
// bits 10 and 11. In the abstract form full precision is 0, so 0x0300 adds nothing: 0x0800 |
// 0x0300 | 0x1000 becomes 0x200 + 0x40000 = 0x40200. The mask bits also change order, with 0x0001
// turning into 0x10.
TEST(ResampleCpu, AbstractFloatControlForm) {
    struct {
        uint32_t word;
        uint32_t abstract;
    } const cases[] = {
        {0x033F, 0x0008001F},  // all exceptions masked, 64-bit, nearest
        {0x023F, 0x0009001F},  // 53-bit precision
        {0x003F, 0x000A001F},  // 24-bit precision
        {0x0C00 | 0x0300, 0x300}, {0x0400 | 0x0300, 0x100},   {0x0800 | 0x0300 | 0x1000, 0x40200},
        {0x0001 | 0x0300, 0x10},  {0x0002 | 0x0300, 0x80000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x87ControlToAbstract(c.word), c.abstract) << std::hex << c.word;
        EXPECT_EQ(abstractToX87Control(c.abstract), c.word) << std::hex << c.word;
    }
    EXPECT_EQ(x87ControlToAbstract(0x0100), 0u);  // precision field 1 has no abstract form
    // 0x3800 is the stack-top field of the status word. It must vanish, leaving only the six
    // exception flags.
    EXPECT_EQ(x87StatusToAbstract(0x3F | 0x3800), 0x8001Fu);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ResampleCpu, ControlRoutinesRestoreWhatTheyChange) {
    // The control words belong to the thread, so the starting value is kept and loaded back at the
    // end. EXPECT rather than ASSERT lets a failing check still reach that step.
    uint32_t sse = getSseControl();
    uint32_t old = setSseControlMasked(0x6000, 0x6000);
    EXPECT_EQ(old, sse);
    EXPECT_EQ(getSseControl() & 0x6000, 0x6000u);
    updateSseRounding(0x2000);
    EXPECT_EQ(getSseControl() & 0x6000, 0x2000u);
    // Returns the word as it was before the reset, here the original with its rounding field
    // replaced by 0x2000. The reset itself installs 0x1F80, the processor's default.
    EXPECT_EQ(resetSseControl(), (sse & ~0x6000u) | 0x2000);
    EXPECT_EQ(getSseControl(), 0x1F80u);
    loadSseControl(sse);

    uint32_t x87 = getX87Control();
    uint32_t abstract = setFloatControl(0x300, 0x300);  // toward zero
    EXPECT_EQ(abstract & 0x300, 0x300u);
    EXPECT_EQ(getX87Control() & 0x0C00, 0x0C00u);
    // The return value is the previous word, so it still shows the rounding bits that this call
    // clears.
    EXPECT_EQ(setX87ControlMasked(0, 0x0C00) & 0x0C00, 0x0C00u);
    updateX87Control(0x0400, 0x0C00);
    EXPECT_EQ(getX87Control() & 0x0C00, 0x0400u);
    loadX87Control(x87);
    EXPECT_EQ(getX87Control(), x87);
    takeX87Status();
    EXPECT_EQ(getFloatStatus(), 0u);
}
#endif

TEST(ResampleCpu, CacheDescriptorsAndDoubleClasses) {
    // Pairs of descriptor and size, ended by a 0. The search follows this order: 0x2C is skipped
    // because bit 31 marks EBX as invalid, then 0x7D is found in EAX and gives 2048 before 0x0A is
    // tried.
    const uint32_t table[] = {0x2C, 32, 0x7D, 2048, 0x0A, 8, 0};
    // EAX low byte 1; EBX flagged empty; descriptors 0x0A and 0x7D present.
    const uint32_t regs[4] = {0x00007D01, 0x8000002C, 0x0000000A, 0};
    EXPECT_EQ(cacheSizeFromLeaf2(regs, table), 2048);  // table order decides
    // A low byte other than 1 in EAX gives -1, even though 0x7D is present.
    const uint32_t twoCalls[4] = {0x00007D02, 0, 0, 0};
    EXPECT_EQ(cacheSizeFromLeaf2(twoCalls, table), -1);
    const uint32_t none[4] = {0x00000001, 0x8000002C, 0, 0};
    EXPECT_EQ(cacheSizeFromLeaf2(none, table), -1);

    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(isNanDouble(std::nan("")), 1);
    EXPECT_EQ(isNanDouble(inf), 0);
    EXPECT_EQ(isNanDouble(1.0), 0);
    EXPECT_EQ(isFiniteDouble(inf), 0);
    EXPECT_EQ(isFiniteDouble(std::nan("")), 0);
    EXPECT_EQ(isFiniteDouble(-0.0), 1);
}

}  // namespace
