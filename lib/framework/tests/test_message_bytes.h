// Hand-made message bytes for the message tests: a header encoder that may lie about its
// lengths, and helpers that write messages into bytes and read bytes back in pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message.h"

namespace msg_test {

using Bytes = std::string;

// The 56-byte serialised empty record of type "VlEmptyMessage", as the independent record
// writer of tests/oracles/record_format.py lays it out.
inline const char* kEmptyMessageRecordHex =
    "0000003856454c4d4f52414e54000500000000140a01020000001f0000002606020000000000"
    "111600566c456d7074794d65737361676500";

inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline void putU16(Bytes& out, uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

inline void putU32(Bytes& out, uint32_t v) {
    putU16(out, v >> 16);
    putU16(out, v & 0xFFFF);
}

// A stream string of ASCII or already-encoded UTF-8 bytes with the one-byte count (< 254).
inline void putString(Bytes& out, const std::string& utf8) {
    out += static_cast<char>(utf8.size());
    out += utf8;
}

// The fields of a header as they go on the wire; cbHeader < 0 means "the true length".
struct HeaderSpec {
    uint8_t major = 5;
    uint8_t minor = 0;
    int32_t cbHeader = -1;
    uint32_t cbRecord = 0;
    uint32_t cbFile = 0;
    int32_t channelID = 0;
    int32_t msgID = 1;
    uint16_t sequence = 1;
    uint32_t flags = 0;
    std::string type = "vl.heartbeat";
    int32_t status = 0;
    std::string statusText;
    // Options: key and data.
    std::vector<std::pair<std::string, std::string>> options;
};

inline Bytes encodeHeader(const HeaderSpec& h) {
    Bytes rest;
    putU32(rest, static_cast<uint32_t>(h.channelID));
    putU32(rest, static_cast<uint32_t>(h.msgID));
    putU16(rest, h.sequence);
    putU32(rest, h.flags);
    putString(rest, h.type);
    putU32(rest, static_cast<uint32_t>(h.status));
    putString(rest, h.statusText);
    putU16(rest, static_cast<uint32_t>(h.options.size()));
    for (const auto& [key, data] : h.options) {
        putString(rest, key);
        putU32(rest, static_cast<uint32_t>(data.size()));
        rest += data;
    }
    Bytes out;
    out += static_cast<char>(h.major);
    out += static_cast<char>(h.minor);
    putU16(out, h.cbHeader < 0 ? static_cast<uint32_t>(12 + rest.size())
                               : static_cast<uint32_t>(h.cbHeader));
    putU32(out, h.cbRecord);
    putU32(out, h.cbFile);
    return out + rest;
}

// A whole message: the header (cbRecord set from the record unless given) and the record.
inline Bytes encodeMessage(HeaderSpec h, const Bytes& record) {
    if (h.cbRecord == 0) {
        h.cbRecord = static_cast<uint32_t>(record.size());
    }
    return encodeHeader(h) + record;
}

inline Bytes written(VlMessage& message) {
    VlBuf buf;
    {
        VlBufWriter writer(buf);
        message.writeObject(writer);
    }
    const VlBufChunk* chunk = buf.flatten();
    return Bytes(reinterpret_cast<const char*>(chunk->begin()), chunk->used());
}

// An input stream as a connection keeps it: bytes are appended as they arrive and parsed from
// the other end.
struct Stream {
    explicit Stream(uint32_t chunkSize = VlBuf::kLocalChunkSize) : buf(chunkSize) {}
    void feed(const Bytes& bytes) { writer.write(bytes.data(), bytes.size()); }

    VlBuf buf;
    VlBufWriter writer{buf};
    VlBufReader reader{buf};
};

}  // namespace msg_test
