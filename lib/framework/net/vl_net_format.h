// The constants of connections, channels and the handshake in one place: message types beyond
// those of the wire format, statuses and their texts, limits and timer settings.
#pragma once

#include <cstdint>

namespace vl_net {

// Message type of a channel's close request (empty body, flags 0, never answered).
constexpr const char16_t* kTypeCloseChannel = u"vl.proto.close";

// Priority of the platform events raised here (network traffic, logins, channel errors).
constexpr int32_t kEventPriority = 1;

// Statuses and texts of "vl_proto_error", sent by an accepting side before it closes.
constexpr int32_t kInputUnknown = 1;
constexpr const char16_t* kTextUnknown = u"An unknown error occurred.";
constexpr int32_t kInputIncompatible = 2;  // the code of VlMessageException
constexpr const char16_t* kTextIncompatible = u"Received version is incompatible";
constexpr int32_t kInputProcessing = 7;
constexpr const char16_t* kTextProcessing = u"An error occurred while processing.";
constexpr int32_t kInputReadFailed = 8;
constexpr const char16_t* kTextReadFailed = u"Read failed.";
constexpr int32_t kInputClosed = 9;
constexpr const char16_t* kTextClosed = u"The connection was closed when reading.";
// A message an accepting side does not take before the peer signed in (too large, a file part,
// or on a channel other than 0).
constexpr int32_t kInputNotSignedIn = 10;
constexpr const char16_t* kTextNotSignedIn = u"Only the handshake is taken before sign-in.";
// A connection that gave its place to a newer one (the oldest of those not signed in, or an
// idle one of a user's), told so before it closes.
constexpr int32_t kInputGaveWay = 11;
constexpr const char16_t* kTextGaveWayNotSignedIn =
    u"Too many connections are waiting to sign in; this one waited longest and gave way.";
constexpr const char16_t* kTextGaveWaySignedIn =
    u"This user signed in on another connection; this one, idle the longest of hers, gave way.";
// A user's connection is idle, and may give way to a new one of hers past her bound, once
// nothing of it is in flight (requests read and not answered, pushes, replies being made,
// output waiting, reading paused) and its peer sent nothing for this long. A sign-in that finds
// none idle waits as long for one to become so (a device that left without a word) and is then
// refused in words (vl_msg::kTextTooManyDevices).
constexpr int32_t kIdleHolderSeconds = 5;
// A device (a secret's lane) whose connection gave way to a newer one of its user, or whose
// sign-in was then refused for the same bound, makes no other connection give way for this
// long after: past the bound it is refused at once in words, so that one user's devices settle
// instead of ending each other's connections in turn. Each refusal starts the time again.
constexpr int32_t kKeptOutSeconds = 600;
// The texts of a connection closed by its proxy tunnel's failure.
constexpr const char16_t* kTextProxyAuthFailed = u"Proxy connection failed (authentication)";
constexpr const char16_t* kTextProxyFailed = u"Proxy connection failed (unknown reason)";

// Texts of the parse-error reply and of the "vl.createchannel" replies (statuses in
// vl_message_format.h).
constexpr const char16_t* kTextBadBody = u"Could not parse message body";
constexpr const char16_t* kTextBadChannelID = u"bad id";
constexpr const char16_t* kTextChannelInUse = u"id in use";
constexpr const char16_t* kTextBadObjectType = u"bad object type";
// A creation asked of a side whose peer did not authenticate on the connection (status 6).
constexpr const char16_t* kTextNotAuthenticated = u"not authenticated";
// A creation past the channels a peer may keep open on one connection (status 6).
constexpr const char16_t* kTextTooManyChannels = u"too many channels on this connection";

// Login statuses reported for the handshake (VlLoginEvent, the login interface).
constexpr int32_t kLoginTooManyFailures = 5;

// Failed authentications a connection answers; the next one closes it unanswered.
constexpr int32_t kMaxAuthFailures = 10;

// The agent name of the protocol channel's own token.
constexpr const char16_t* kHandshakeAgent = u"(protocol handshake)";

// The class every channel a peer may create derives from.
constexpr const char16_t* kMessageChannelType = u"VlMessageChannel";

// Size of the chunks of a connection's input and output buffers, and the most one receive asks.
constexpr uint32_t kChunkSize = 32768;

// A message whose record is larger than this is written into a connection's output buffer a
// chunk at a time as the socket takes it, its record's bytes read where the message keeps them.
constexpr uint32_t kStreamedRecordBytes = 1 << 20;

// The bytes one call of handle_input takes from the socket before the reactor thread serves
// others: a peer that streams without pause holds no thread.
constexpr uint32_t kInputQuantum = 2 * kChunkSize;

// Before its peer signed in, an accepting side takes only messages of channel 0 without a file
// part whose header and record together are at most this long (a hello or a sign-in is far
// smaller), and queues at most kNotSignedInOutputBytes of answers for it.
constexpr uint32_t kNotSignedInMessageBytes = 16384;
constexpr uint64_t kNotSignedInOutputBytes = 256 * 1024;

// What a queued message costs beyond its header and record (its objects), in the bytes counted
// against a peer's output bound.
constexpr uint64_t kQueuedMessageOverhead = 256;

// A signed-in peer for which output waits is ended once its socket took less than this over its
// stall time (VlConnectionLimits::outputStallSeconds): a peer that reads nothing still has its
// kernel fill its receive buffer a window at a time (up to tens of kilobytes) after the socket
// blocked, and a link that moves less than this in the stall time (at the shipped 60 s, about
// 2 kB a second) is as good as stopped.
constexpr uint64_t kStallProgressBytes = 128 * 1024;

// A write that leaves bytes behind re-arms this timer; when nothing moves for so long the
// connection closes.
constexpr int32_t kWriteTimeoutSeconds = 300;
// How often the bytes a connection wrote are counted as they leave its socket, while it holds
// some (the speed figures' resolution on a link slower than the machine).
constexpr int32_t kSentPollMilliseconds = 200;

// The acceptor stops accepting this long when the process may open no more files, instead of
// being woken again at once by the socket that waits (VlConnectionAcceptor).
constexpr int32_t kAcceptPauseMilliseconds = 100;

// An accepting side's idle time-out: twice the heartbeat interval plus this.
constexpr int32_t kIdleGraceSeconds = 60;
// The accepting side's watch on a signed-in peer that goes quiet (a laptop that left its
// network without a reset): after kServedQuietProbeSeconds without a byte from the peer a
// heartbeat asks it, and once kServedAnswerSeconds more passed with nothing from it and none of
// our bytes taken by it, the connection closes, whatever the idle time-out.
constexpr int32_t kServedQuietProbeSeconds = 60;
constexpr int32_t kServedAnswerSeconds = 30;

// The connecting side closes a connection whose peer gave no hello reply this long after the
// dial, or no auth reply this long after a "vl.auth" was sent. When bytes still moved (either
// way) within the last kSlowProgressSeconds of that wait, the peer is slow rather than silent,
// and the attempt is told as kTextAnswersTooSlowly instead of "no answer within 60 seconds".
constexpr int32_t kSetupTimeoutSeconds = 60;
constexpr int32_t kSlowProgressSeconds = 10;
constexpr const char16_t* kTextAnswersTooSlowly = u"the service answers too slowly";
// A "vl.auth" not answered this long after it was sent is told to the login service as waiting
// (VlLoginService::signInWaits): a service that slows the sign-ins of an account after wrong
// passwords answers only after its delay, and the person should know why nothing happens.
constexpr int32_t kSignInWaitsSeconds = 2;

// The connecting side's watch on a peer that goes quiet once its hello was answered (a link
// that lost its route without a reset, a service that hangs): a peer that has sent nothing for
// kQuietProbeSeconds is sent a heartbeat, whatever the heartbeat interval, and a connection on
// which nothing has come back for kNoAnswerSeconds, nor for the heartbeat in the
// kNoAnswerSeconds - kQuietProbeSeconds since it went out, while none of our bytes moved (into
// the socket, or acknowledged by the peer's side) for kStalledSeconds is closed. Checked every
// kLivenessTickSeconds. A link busy carrying our bytes is never taken for a silent one, and one
// that drops out for less than 45 seconds at a time is waited out, however often.
constexpr int32_t kQuietProbeSeconds = 15;
constexpr int32_t kNoAnswerSeconds = 60;
// A service says nothing while it takes a file: on such a connection only our own bytes tell
// that the link still works, so they may stand still as long as a question may go unanswered.
constexpr int32_t kStalledSeconds = kNoAnswerSeconds - kQuietProbeSeconds;
constexpr int32_t kLivenessTickSeconds = 5;
// A peer whose bytes still come, but no whole message in kNoAnswerSeconds and fewer than
// kSlowLinkBytes of them, while none of ours moved for kStalledSeconds, answers too slowly to
// be of use (a link passing a byte now and then): the connection is given up as a silent one
// is, and told as kTextAnswersTooSlowly, as a set-up whose answer was still on its way is. A
// large answer on a slow but working link passes many more bytes than that meanwhile.
constexpr uint64_t kSlowLinkBytes = 1024;
// A connection given up as silent whose hello was answered after another connection to the same
// peer was given up as silent, within this long of it, is on a link that keeps dropping out (the
// service answered meanwhile): it is told as kTextKeepsDropping.
constexpr int32_t kDropsWithinSeconds = 600;
constexpr const char16_t* kTextKeepsDropping = u"the connection keeps dropping";

// A connecting side told that its user is signed in on too many devices (its sign-in refused,
// or its connection ended for a newer one of the user's) dials that service again only after
// this long (<too_many_devices wait_seconds="..."/>): the service keeps the device waiting for a
// free place meanwhile, and its words say it tries again in a few minutes.
constexpr int32_t kDevicesFullWaitSeconds = 180;

// A channel's reconnection back-off doubles (from 1) while it is below this: the delays of
// successive reconnections are 2, 4, 8, 16, 32, 64, 64, ... seconds.
constexpr int32_t kBackoffLimitSeconds = 60;

// Login statuses the connecting side reports for the handshake.
constexpr int32_t kLoginSucceeded = 4;
constexpr int32_t kLoginUpdateRequired = 6;
// A sign-in the service did not take because the account is signed in on too many devices
// (vl_msg::kAuthTooManyAttempts with the words of vl_msg::kTextTooManyDevices).
constexpr int32_t kLoginTooManyDevices = 12;

}  // namespace vl_net
