#pragma once

#include <vector>

namespace kestrun {

// SHA-512 (FIPS 180-4): the 64-byte digest of the bytes.
std::vector<unsigned char> sha512(const unsigned char* data, unsigned long long size);

} // namespace kestrun
