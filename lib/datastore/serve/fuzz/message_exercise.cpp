/*
 * Plays the receiving side of a connection over given bytes. The loop writes one arrival at a time
 * into a buffer; the message reader parses from that buffer and calls the sink with messages and
 * file pieces. The sink counts into the result it shares with the loop and keeps the first rule it
 * sees broken. A VlException that leaves the reader ends the run as a refusal, with the counts so
 * far kept.
 */
#include "datastore/serve/fuzz/message_exercise.h"

#include <algorithm>
#include <memory>

#include "framework/base/vl_exception.h"
#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_message_parser.h"
#include "framework/net/vl_message_reader.h"
#include "framework/object/vl_object.h"
#include "framework/record/vl_record.h"

namespace {

// The connection's chunk size: what one read of the socket may bring at most.
constexpr size_t kBufferChunk = 64 * 1024;

class ExerciseSink : public VlMessageReader::Sink {
  public:
    explicit ExerciseSink(VlMessageExercise& result) : m_result(result) {}

    void message(VlMessage& message) override {
        ++m_result.messages;
        std::u16string dump;
        message.dumpHeader(dump);
        std::unique_ptr<VlRecord> record;
        std::unique_ptr<VlObject> body = vl_net_detail::createBody(message, record);
        if (body == nullptr) {
            return;
        }
        ++m_result.bodies;
        // Caught here rather than by the loop's handler, which would count a failed save as
        // refused input.
        try {
            // What a reply built from the body would do with it.
            VlRecord saved;
            body->save(saved);
            saved.serialize();
        } catch (const VlException&) {
            fail("a body that loaded did not save");
        }
    }

    void fileChunk(VlMessage& message, VlBufReader& reader, uint64_t position,
                   uint64_t count) override {
        const uint64_t size = message.header().m_cbFile;
        // Pieces must join without gap or overlap: after one covering 0 to 100, the next starts at
        // 100.
        if (position != m_filePosition || position + count > size) {
            fail("file piece out of place");
        }
        if (count > 0) {
            uint8_t scratch[256];
            // A piece of 100 bytes gives 50, one of 1000 gives 256, one of 1 gives none.
            const uint64_t take = std::min<uint64_t>(count / 2, sizeof scratch);
            reader.read(scratch, static_cast<size_t>(take));
        }
        m_filePosition = position + count;
        if (m_filePosition == size) {
            ++m_result.messages;
            // The next file's pieces count from zero again.
            m_filePosition = 0;
        }
    }

    uint64_t filePosition() const { return m_filePosition; }

  private:
    void fail(const char* what) {
        if (m_result.fault.empty()) {
            m_result.fault = what;
        }
    }

    VlMessageExercise& m_result;
    uint64_t m_filePosition = 0;
};

}  // namespace

VlMessageExercise exerciseMessageBytes(const uint8_t* data, size_t size) {
    VlMessageExercise result;
    if (size == 0) {
        return result;
    }
    // 0: all at once; n: arrivals of n bytes.
    const size_t step = data[0] == 0 ? size : data[0];
    // The step was taken from the full size, so it is at least 1, and "all at once" exceeds what
    // remains and makes a single pass.
    ++data;
    --size;
    VlBuf buffer(kBufferChunk);
    VlBufWriter writer(buffer);
    VlBufReader reader(buffer);
    VlMessageReader messages;
    ExerciseSink sink(result);
    uint64_t fed = 0;
    try {
        for (size_t at = 0; at < size; at += step) {
            const size_t count = std::min(step, size - at);
            writer.write(data + at, count);
            fed += count;
            messages.process(reader, sink);
            if (reader.offset() > fed) {
                result.fault = "the reader consumed bytes never fed";
                break;
            }
        }
    } catch (const VlException&) {
        result.closed = true;
    }
    return result;
}
