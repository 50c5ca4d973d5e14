// The key, signature, digest and base64 primitives of keys.h over libsodium. Every entry
// point makes sure libsodium has started (sodium_init is idempotent and thread-safe).
#include "update_format/keys.h"

#include <sodium.h>

#include <stdexcept>

namespace tavrel::trust {
namespace {

// The header states these sizes without including sodium.h. If they differed from the library's,
// libsodium would read or write past the ends of the std::array buffers handed to it.
static_assert(public_key_bytes == crypto_sign_PUBLICKEYBYTES);
static_assert(secret_key_bytes == crypto_sign_SECRETKEYBYTES);
static_assert(signature_bytes == crypto_sign_BYTES);

bool sodium_ready()
{
    // The static is initialised once, by the first caller, even with several threads; a failed
    // start is remembered too. sodium_init returns 1 when already started, so only a negative
    // result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// For functions whose result has no way to express a failure; those that return bool use
// sodium_ready and answer false instead.
void require_sodium()
{
    if (!sodium_ready())
        throw std::runtime_error("the cryptography library libsodium cannot start");
}

// The text without one final line feed (and a carriage return before it).
std::string_view without_line_end(std::string_view text)
{
    // Only one line end goes: two line feeds leave one behind, which base64_bytes then refuses.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

SecretKey::~SecretKey()
{
    // A plain memset before the object dies could be optimised away; sodium_memzero is not.
    sodium_memzero(bytes_.data(), bytes_.size());
}

PublicKey SecretKey::public_key() const
{
    PublicKey key{};
    // This copies the public half stored in the secret key and derives nothing, which is why
    // parse_secret_key has to compare it with the seed.
    crypto_sign_ed25519_sk_to_pk(key.data(), bytes_.data());
    return key;
}

std::string base64_text(std::span<const unsigned char> bytes)
{
    require_sodium();
    // The encoded length includes the terminating NUL: 32 bytes need 44 characters and so a buffer
    // of 45, cut back to 44 below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::optional<std::string> base64_bytes(std::string_view text, std::size_t max_bytes)
{
    require_sodium();
    // The buffer's size is the limit: text that decodes to more than max_bytes makes the decoder
    // fail rather than return a shortened result.
    std::string bytes(max_bytes, '\0');
    std::size_t length = 0;
    // No characters are ignored and no end pointer is asked for, so anything but one complete,
    // canonical, padded base64 text is an error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

bool generate_secret_key(SecretKey& secret)
{
    if (!sodium_ready())
        return false;
    PublicKey ignored{};
    // libsodium stores the public key in the secret key's second half as well, so the separate
    // copy can be dropped.
    crypto_sign_keypair(ignored.data(), secret.bytes().data());
    return true;
}

std::string secret_key_text(const SecretKey& secret)
{
    return base64_text(secret.bytes()) + "\n";
}

std::string public_key_text(const PublicKey& key)
{
    return base64_text(key) + "\n";
}

bool parse_secret_key(std::string_view text, SecretKey& secret, std::string& error)
{
    std::optional<std::string> bytes = base64_bytes(without_line_end(text), secret_key_bytes);
    if (!bytes || bytes->size() != secret_key_bytes) {
        // Even bytes of the wrong length may be part of a secret. Zeroing keeps the string's
        // length, which the choice of message below still tests.
        if (bytes)
            sodium_memzero(bytes->data(), bytes->size());
        error = bytes && bytes->size() == public_key_bytes
                    ? "it holds a public key, not a secret key"
                    : "it is not one line of base64 of a 64-byte secret key";
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), secret.bytes().begin());
    sodium_memzero(bytes->data(), bytes->size());
    // The second half is the public key; it must be the one the seed makes.
    unsigned char seed[crypto_sign_SEEDBYTES];
    // Only the derived public key is wanted, but the call also writes a full secret key, which is
    // wiped along with the seed.
    unsigned char derived_secret[crypto_sign_SECRETKEYBYTES];
    PublicKey derived{};
    crypto_sign_ed25519_sk_to_seed(seed, secret.bytes().data());
    crypto_sign_seed_keypair(derived.data(), derived_secret, seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(derived_secret, sizeof derived_secret);
    // Signing mixes the stored public half into the signature, so a key with a wrong half would
    // make signatures that do not verify. The caller's object is already filled by now and is
    // zeroed before the refusal.
    if (derived != secret.public_key()) {
        sodium_memzero(secret.bytes().data(), secret.bytes().size());
        error = "its public half does not belong to its secret half (the file is damaged)";
        return false;
    }
    return true;
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string& error)
{
    // The limit is the larger secret key size on purpose: with 32, a secret key given by mistake
    // would fail to decode and get only the general message.
    std::optional<std::string> bytes = base64_bytes(without_line_end(text), secret_key_bytes);
    if (bytes && bytes->size() == public_key_bytes) {
        PublicKey key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return key;
    }
    if (bytes && bytes->size() == secret_key_bytes) {
        sodium_memzero(bytes->data(), bytes->size());
        error = "it holds a secret key, not a public key (give the .pub file)";
    } else {
        error = "it is not one line of base64 of a 32-byte public key";
    }
    return std::nullopt;
}

std::optional<PublicKey> public_key_from_base64(std::string_view text)
{
    std::optional<std::string> bytes = base64_bytes(text, public_key_bytes);
    // The limit passed above stops longer content; this test stops shorter content, which decodes
    // without error.
    if (!bytes || bytes->size() != public_key_bytes)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<Signature> signature_from_base64(std::string_view text)
{
    std::optional<std::string> bytes = base64_bytes(text, signature_bytes);
    if (!bytes || bytes->size() != signature_bytes)
        return std::nullopt;
    Signature signature{};
    std::copy(bytes->begin(), bytes->end(), signature.begin());
    return signature;
}

Signature sign(const SecretKey& secret, std::span<const unsigned char> message)
{
    require_sodium();
    Signature signature{};
    // No length is asked for, since a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret.bytes().data());
    return signature;
}

bool signature_is_valid(const PublicKey& key, std::span<const unsigned char> message,
                        const Signature& signature)
{
    // Without libsodium nothing can be verified, so the signature counts as invalid.
    if (!sodium_ready())
        return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

void wipe(std::string& text)
{
    sodium_memzero(text.data(), text.size());
}

std::string sha256_hex(std::span<const unsigned char> message)
{
    require_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, message.data(), message.size());
    // Two digits for each of the 32 bytes and a NUL make 65 characters; the returned string ends
    // before the NUL.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace tavrel::trust
