#pragma once

#include <span>

namespace kestrun {

// Ed25519 verification (RFC 8032: no context, no prehash) of the signature
// R || S over the message under the 32-byte public key. Sizes other than 64
// and 32 bytes, an S not below the group order, a key that is not a curve
// point and a failed equation all give false. The key is decoded modulo p
// and small-order keys are not refused: the one key that matters is built
// into the program. Pure; safe on any thread.
bool ed25519Verify(std::span<const unsigned char> signature, std::span<const unsigned char> message,
    std::span<const unsigned char> publicKey);

} // namespace kestrun
