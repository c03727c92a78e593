// VlSignInPlace: what became of a signed-in peer's claim to a place among its user's
// connections on the accepting side.
#pragma once

// Taken; awaited (none of the user's connections is idle yet, and the sign-in is answered
// later); refused (none became idle: the peer is told in words); or the connection is gone (it
// gave way meanwhile, or is being torn down).
enum class VlSignInPlace { kTaken, kAwaited, kRefused, kGone };
