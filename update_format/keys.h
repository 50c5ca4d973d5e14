// Ed25519 keys and signatures, SHA-256 digests and base64 texts, through libsodium: the
// primitives that tavrel-pack signs with and the update framework verifies with. Pure functions
// of their arguments (key generation draws from the system's random source); no I/O.
//
// Texts: keys and signatures are written as base64 with the standard alphabet and padding, one
// line. A secret key text holds libsodium's 64-byte secret key (seed and public key); a public
// key text holds the 32-byte public key; a signature text holds a 64-byte detached signature.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrel::trust {

inline constexpr std::size_t public_key_bytes = 32;
inline constexpr std::size_t secret_key_bytes = 64;
inline constexpr std::size_t signature_bytes = 64;

using PublicKey = std::array<unsigned char, public_key_bytes>;
using Signature = std::array<unsigned char, signature_bytes>;

// A secret key. Its bytes are wiped when it goes away; it is never copied, so that no stray
// copy outlives its use. It is written only by secret_key_text, for its own 0600 file.
class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    std::array<unsigned char, secret_key_bytes>& bytes() { return bytes_; }
    const std::array<unsigned char, secret_key_bytes>& bytes() const { return bytes_; }
    PublicKey public_key() const;

private:
    std::array<unsigned char, secret_key_bytes> bytes_{};
};

// The standard base64 text of `bytes`, padded.
std::string base64_text(std::span<const unsigned char> bytes);

// The bytes of a standard, padded base64 text; none when `text` is anything else (a character
// outside the alphabet, missing padding, blanks). Never longer than `max_bytes`.
std::optional<std::string> base64_bytes(std::string_view text, std::size_t max_bytes);

// A new key pair, written into `secret`. False only when libsodium cannot start.
bool generate_secret_key(SecretKey& secret);

// The texts of key files: the base64 line and a line feed.
std::string secret_key_text(const SecretKey& secret);
std::string public_key_text(const PublicKey& key);

// Reads a key file's text: one base64 line, with or without its final line feed. A secret key
// whose public half does not belong to its seed (a damaged file) is refused. The error says
// what is wrong without quoting the text, which may be a secret.
bool parse_secret_key(std::string_view text, SecretKey& secret, std::string& error);
std::optional<PublicKey> parse_public_key(std::string_view text, std::string& error);

// A public key or signature from its base64 text (no line feed); none when the text is not
// base64 of exactly the right number of bytes.
std::optional<PublicKey> public_key_from_base64(std::string_view text);
std::optional<Signature> signature_from_base64(std::string_view text);

// The detached Ed25519 signature of `message` by `secret`, and its check.
Signature sign(const SecretKey& secret, std::span<const unsigned char> message);
bool signature_is_valid(const PublicKey& key, std::span<const unsigned char> message,
                        const Signature& signature);

// The SHA-256 digest of `message` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const unsigned char> message);

// Overwrites the text with zeros in a way the compiler keeps, for texts that held a secret.
void wipe(std::string& text);

// The bytes of a string, for the functions above.
inline std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace tavrel::trust
