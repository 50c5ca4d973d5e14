// SHA-256 for the large amounts an install from parts hashes (the whole installed bundle, then
// every file it assembles): OpenSSL's libcrypto, loaded at the first use, where it loads (it
// uses the processor's SHA instructions, about four times libsodium's speed here), else
// libsodium's. Both give the same digest; only the speed differs.
#pragma once

#include <span>
#include <string>

namespace tavrel::update {

// The lowercase hex SHA-256 of `bytes`. Any thread.
std::string file_sha256_hex(std::span<const unsigned char> bytes);

// The same with libsodium alone, to compare with in tests.
std::string portable_sha256_hex(std::span<const unsigned char> bytes);

}  // namespace tavrel::update
