// The loggers shared by the connection layer's sources.
#pragma once

#include "framework/log/vl_log.h"

namespace vl_net_log {

// Logger "framework.connection": a connection's life, its reads and its writes.
VlLogger* connectionLog();
// Logger "framework.connection.manager": dialling, keeping and closing connections.
VlLogger* connectionManagerLog();
// Logger "framework.protochannel": a connection's protocol channel, at either end.
VlLogger* protoChannelLog();
// The system's text for errno `error` and the number in parentheses, for log lines.
std::u16string errorTail(int error);

}  // namespace vl_net_log
