// The file channel's wire constants in one place: message types, the statuses of its replies
// and their texts.
#pragma once

#include <cstdint>

namespace vl_file_channel {

inline constexpr const char16_t* kChannelType = u"VlFileChannel";
inline constexpr const char16_t* kTypeGetFile = u"GetFile";
inline constexpr const char16_t* kTypePushFile = u"PushFile";

// The outcome travels in the VlFileChanStatus body; the header's own status stays 0.
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusQuota = 1;
inline constexpr uint32_t kStatusDenied = 2;
inline constexpr uint32_t kStatusInvalid = 3;
inline constexpr uint32_t kStatusSystem = 4;

// "descrip" texts, exactly as peers compare them.
inline constexpr const char16_t* kTextQuotaExceeded = u"Quota exceeded";
inline constexpr const char16_t* kTextAccessDenied = u"access denied";
inline constexpr const char16_t* kTextFileInfoNotFound = u"FileInfo not found";
inline constexpr const char16_t* kTextCorruptGroup = u"invalid or corrupt FileGroup";
inline constexpr const char16_t* kTextInvalidKey = u"invalid group key";
inline constexpr const char16_t* kTextNotAvailable = u"file not available";
inline constexpr const char16_t* kTextInvalidOffset = u"invalid offset";
inline constexpr const char16_t* kTextInvalidLength = u"invalid request length/offset";
inline constexpr const char16_t* kTextUploadInfoNotFound = u"file info not found";
inline constexpr const char16_t* kTextUploadCorruptGroup = u"invalid or corrupt file group";
inline constexpr const char16_t* kTextReplicated = u"replicated file";
inline constexpr const char16_t* kTextInProgress = u"in progress";
inline constexpr const char16_t* kTextInvalidOffsets = u"invalid offsets";
inline constexpr const char16_t* kTextSystemError = u"system error";
inline constexpr const char16_t* kTextTemporaryError = u"temporary system error";
inline constexpr const char16_t* kTextUnknownError = u"unknown error";
// A push past what one connection or user may have under way at once (status 4: offered again
// later, as the program does after a temporary failure).
inline constexpr const char16_t* kTextTooManyPushes = u"too many pushes in flight";
// A member larger than its kind can be (a copy of many megabytes): status 3, never offered again.
inline constexpr const char16_t* kTextTooLargeForKind = u"file too large for its kind";
// With a zero, as the peers have always spelled it.
inline constexpr const char16_t* kTextIoError = u"I/0 error";

// A chunk is given up after this many write calls.
inline constexpr int kMaxWriteCalls = 100;

}  // namespace vl_file_channel
