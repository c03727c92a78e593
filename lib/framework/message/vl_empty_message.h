// VlEmptyMessage: the body of messages that carry nothing (heartbeats, channel-creation replies,
// error replies, close requests).
#pragma once

#include "framework/object/vl_object.h"

// No fields of its own; its record still names its type, so a serialised body is never empty.
// Registered with the object manager as "VlEmptyMessage" (defined out of line, so every program
// that builds one links the registration with it).
class VlEmptyMessage : public VlObject {
  public:
    VlEmptyMessage();
    ~VlEmptyMessage() override;
};
