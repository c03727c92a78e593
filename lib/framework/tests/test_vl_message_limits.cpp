// Malformed message headers and bodies are rejected by the reader without reading into the next
// message and without reserving the sizes they announce. The rejections run in a child process
// whose address space is limited well below those sizes; in a build with AddressSanitizer, which
// needs a large address space of its own, its allocator refuses large blocks instead.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/message/vl_message.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"
#include "framework/text/vl_text_encoding.h"
#include "test_message_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define VL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_ASAN 1
#endif
#endif

#ifdef VL_ASAN
// A block this large is refused (null, hence std::bad_alloc) instead of being reserved.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=256:allocator_may_return_null=1";
}
#endif

namespace {

using msg_test::Bytes;
using msg_test::encodeHeader;
using msg_test::encodeMessage;
using msg_test::fromHex;
using msg_test::HeaderSpec;
using msg_test::Stream;

Bytes emptyRecord() {
    return fromHex(msg_test::kEmptyMessageRecordHex);
}

// A valid message that follows every bad one: it must stay unread.
Bytes nextMessage() {
    HeaderSpec h;
    h.msgID = 99;
    return encodeMessage(h, emptyRecord());
}

struct BadCase {
    const char* name;
    Bytes message;
    std::u16string error;  // the exception's text form
};

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
    const Bytes good = encodeMessage(HeaderSpec{}, emptyRecord());
    const uint32_t trueHeader = static_cast<uint32_t>(good.size() - 56);

    HeaderSpec tooShort;
    tooShort.cbHeader = 31;
    cases.push_back({"m_cbHeader 31", encodeMessage(tooShort, emptyRecord()),
                     u"VlIoException: Message header size 31 is below the minimum 32"});

    HeaderSpec longer;
    longer.cbHeader = static_cast<int32_t>(trueHeader + 1);
    cases.push_back({"m_cbHeader one longer", encodeMessage(longer, emptyRecord()),
                     u"VlIoException: Message header size 47 leaves 1 bytes after its fields"});

    HeaderSpec shorter;
    shorter.cbHeader = static_cast<int32_t>(trueHeader - 1);
    cases.push_back({"m_cbHeader one shorter", encodeMessage(shorter, emptyRecord()),
                     u"VlIoException: Incomplete Read"});

    // The type's count byte (offset 26) becomes FF FF FF FF FF, counted in m_cbHeader.
    HeaderSpec untyped;
    untyped.type = "";
    Bytes huge = encodeHeader(untyped);
    huge.replace(26, 1, "\xff\xff\xff\xff\xff");
    huge[3] = static_cast<char>(huge[3] + 4);
    huge.replace(4, 4, Bytes("\x00\x00\x00\x38", 4));
    cases.push_back(
        {"type count FF FF FF FF FF", huge + emptyRecord(), u"VlIoException: Incomplete Read"});

    Bytes lyingRecord = emptyRecord();
    lyingRecord.replace(0, 4, "\xff\xff\xff\xff");
    cases.push_back(
        {"record length above m_cbRecord", encodeMessage(HeaderSpec{}, lyingRecord),
         u"VlIoException: Record length 4294967295 differs from the header's m_cbRecord 56"});
    Bytes shortRecord = emptyRecord();
    shortRecord[3] = 0x30;
    cases.push_back({"record length below m_cbRecord", encodeMessage(HeaderSpec{}, shortRecord),
                     u"VlIoException: Record length 48 differs from the header's m_cbRecord 56"});

    HeaderSpec hugeRecord;
    hugeRecord.cbRecord = 0xFFFFFFFF;
    cases.push_back({"m_cbRecord 4 GiB", encodeHeader(hugeRecord),
                     u"VlIoException: Message record size 4294967295 exceeds the limit of "
                     u"67108864"});
    HeaderSpec overCap;
    overCap.cbRecord = vl_msg::kMaxRecordSize + 1;
    cases.push_back({"m_cbRecord one above the cap", encodeHeader(overCap),
                     u"VlIoException: Message record size 67108865 exceeds the limit of "
                     u"67108864"});
    return cases;
}

// Reads one bad case followed by a good message; "" when it was rejected as expected.
std::string rejectionProblem(const BadCase& c) {
    Stream stream;
    stream.feed(c.message);
    stream.feed(nextMessage());
    VlMessage message;
    try {
        message.readObject(stream.reader);
        return "accepted";
    } catch (const VlException& e) {
        if (e.text() != c.error) {
            return "raised " + wideToOsUtf8(e.text());
        }
    } catch (const std::exception& e) {
        return std::string("raised ") + e.what();
    }
    if (stream.reader.offset() > c.message.size()) {
        return "read " + std::to_string(stream.reader.offset()) + " bytes of a " +
               std::to_string(c.message.size()) + "-byte message";
    }
    return "";
}

// Runs `body` in a child process whose address space may grow by at most 256 MiB; the child's
// exit code is the number of problems it printed.
int runLimited(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
#ifndef VL_ASAN
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) {
            _exit(100);
        }
#endif
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

TEST(VlMessageLimits, MalformedHeadersAndBodiesAreRejectedWithoutReservingTheirSizes) {
    const int problems = runLimited([] {
        int count = 0;
        for (const BadCase& c : badCases()) {
            const std::string problem = rejectionProblem(c);
            if (!problem.empty()) {
                std::fprintf(stderr, "%s: %s\n", c.name, problem.c_str());
                ++count;
            }
        }
        return count;
    });
    EXPECT_EQ(problems, 0) << "see the lines above";
}

TEST(VlMessageLimits, TheRecordCapCanBeLoweredAndIsInclusive) {
    const uint32_t saved = VlMessageHeader::maxRecordSize();
    VlMessageHeader::setMaxRecordSize(56);
    {
        Stream stream;
        stream.feed(encodeMessage(HeaderSpec{}, emptyRecord()));
        VlMessage message;
        message.readObject(stream.reader);
        EXPECT_TRUE(message.isComplete()) << "a record of exactly the cap is read";
    }
    VlMessageHeader::setMaxRecordSize(55);
    {
        // The version and the sizes alone: rejected before the rest is waited for.
        Stream partial;
        partial.feed(encodeMessage(HeaderSpec{}, emptyRecord()).substr(0, 12));
        VlMessage message;
        EXPECT_THROW(message.readObject(partial.reader), VlIoException);
    }
    VlMessageHeader::setMaxRecordSize(saved);
}

}  // namespace
