#include "datastore/object/vl_packed_record.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"

namespace {

VlLogger* packedLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.packed_record");
    return s_log;
}

// Distinct types seen is small (the registered classes); a record store handed records of
// thousands of made-up types must not grow this without end, so beyond the cap records are
// packed without a dictionary.
constexpr size_t kMaxDictionaries = 256;

// The dictionary of the record's type: the first record of the type asked for here.
std::shared_ptr<const std::string> dictionaryFor(const VlRecord& record, const VlContigBuf& bytes) {
    // Never destroyed: packed records that outlive static destruction keep their own references.
    static auto* lock = new std::mutex;
    static auto* byType = new std::map<std::u16string, std::shared_ptr<const std::string>>;
    std::lock_guard<std::mutex> guard(*lock);
    const std::u16string& type = record.getObjectType().getText();
    auto found = byType->find(type);
    if (found != byType->end()) {
        return found->second;
    }
    if (byType->size() >= kMaxDictionaries) {
        return nullptr;
    }
    auto dictionary = std::make_shared<const std::string>(
        reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size()));
    byType->emplace(type, dictionary);
    return dictionary;
}

// One raw deflate and one raw inflate stream per thread, reset for each record: setting a
// stream up allocates its window and tables, which would cost more than the record.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    Deflater() {
        // Level 1: records are small and mostly their dictionary again.
        ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) {
            deflateEnd(&stream);
        }
    }
};

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -15) == Z_OK; }
    ~Inflater() {
        if (ready) {
            inflateEnd(&stream);
        }
    }
};

// The record this thread unpacked last, with the bytes it came from: the result set packs a
// live object's record again right after the delivery that unpacked it, and those bytes are
// then found here instead of deflated again.
struct LastUnpacked {
    std::weak_ptr<const VlContigBuf> buffer;
    const VlContigBuf* address = nullptr;
    uint32_t checksum = 0;
    std::shared_ptr<const std::string> dictionary;
    std::vector<uint8_t> packed;
};

thread_local LastUnpacked t_lastUnpacked;

uint32_t checksumOf(const VlContigBuf& bytes) {
    return static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytef* asBytes(const void* data) {
    // zlib's input pointers are not const in its older declarations; it never writes through them.
    return const_cast<Bytef*>(static_cast<const Bytef*>(data));
}

}  // namespace

VlPackedRecord::VlPackedRecord(std::shared_ptr<const std::string> dictionary, uint32_t size,
                               uint32_t checksum, const uint8_t* packed, uint32_t packedSize)
    : m_dictionary(std::move(dictionary)),
      m_size(size),
      m_checksum(checksum),
      m_packedSize(packedSize),
      m_packed(new uint8_t[packedSize]) {
    std::memcpy(m_packed.get(), packed, packedSize);
}

VlPackedRecord::~VlPackedRecord() = default;

std::unique_ptr<VlPackedRecord> VlPackedRecord::pack(const VlRecord& record) {
    if (!record.isInParsedForm()) {
        return nullptr;
    }
    const VlContigBufPtr& buffer = record.getBuffer();
    if (buffer.use_count() != 1 || buffer->size() > kMaxPackedSize) {
        return nullptr;
    }
    const auto size = static_cast<uint32_t>(buffer->size());
    LastUnpacked& last = t_lastUnpacked;
    // The same buffer, still in its parsed form, holds the bytes it was inflated to; the
    // checksum guards against a change made around the record's own accessors.
    const uint32_t checksum = checksumOf(*buffer);
    if (last.address == buffer.get() && !last.buffer.expired() && last.checksum == checksum) {
        return std::unique_ptr<VlPackedRecord>(
            new VlPackedRecord(last.dictionary, size, checksum, last.packed.data(),
                               static_cast<uint32_t>(last.packed.size())));
    }
    std::shared_ptr<const std::string> dictionary = dictionaryFor(record, *buffer);

    thread_local Deflater deflater;
    if (!deflater.ready) {
        return nullptr;
    }
    z_stream& stream = deflater.stream;
    if (deflateReset(&stream) != Z_OK) {
        return nullptr;
    }
    if (dictionary && deflateSetDictionary(&stream, asBytes(dictionary->data()),
                                           static_cast<uInt>(dictionary->size())) != Z_OK) {
        return nullptr;
    }
    thread_local std::vector<uint8_t> out;
    out.resize(deflateBound(&stream, size));
    stream.next_in = asBytes(buffer->data());
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        return nullptr;
    }
    const auto packedSize = static_cast<uint32_t>(out.size() - stream.avail_out);
    if (packedSize >= size) {
        return nullptr;
    }
    return std::unique_ptr<VlPackedRecord>(
        new VlPackedRecord(std::move(dictionary), size, checksum, out.data(), packedSize));
}

std::unique_ptr<VlRecord> VlPackedRecord::unpack() const {
    thread_local Inflater inflater;
    z_stream& stream = inflater.stream;
    if (!inflater.ready || inflateReset(&stream) != Z_OK ||
        (m_dictionary && inflateSetDictionary(&stream, asBytes(m_dictionary->data()),
                                              static_cast<uInt>(m_dictionary->size())) != Z_OK)) {
        VL_THROW(packedLog(), VlRecordException(u"packed record: inflate not available"));
    }
    auto bytes = std::make_shared<VlContigBuf>();
    bytes->setSize(m_size);
    stream.next_in = asBytes(m_packed.get());
    stream.avail_in = m_packedSize;
    stream.next_out = bytes->data();
    stream.avail_out = m_size;
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END || stream.avail_out != 0 ||
        stream.avail_in != 0 || checksumOf(*bytes) != m_checksum) {
        VL_THROW(packedLog(),
                 VlRecordException(u"packed record: the bytes do not inflate to the record"));
    }
    LastUnpacked& last = t_lastUnpacked;
    last.buffer = bytes;
    last.address = bytes.get();
    last.checksum = m_checksum;
    last.dictionary = m_dictionary;
    last.packed.assign(m_packed.get(), m_packed.get() + m_packedSize);
    auto record = std::make_unique<VlRecord>(VlRecord::kUnbound);
    VlRecord::parseCopyOfParsed(*record, std::move(bytes));
    return record;
}
