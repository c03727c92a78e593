#pragma once

class VlBufReader;
class VlBufWriter;

// Everything that travels on the message stream: object types, records,
// message headers and messages. `read` raises VlIoException when the stream
// ends early.
class VlSerializable {
  public:
    virtual ~VlSerializable() = default;
    virtual void write(VlBufWriter& writer) = 0;
    virtual void read(VlBufReader& reader) = 0;
};
