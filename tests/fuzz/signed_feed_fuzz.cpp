// Fuzz target: the checks of a fetched feed before anything of it is trusted. An input is the
// 32 bytes of the key an installation trusts, then the feed file. A refused feed says why in one
// sentence; an accepted one was signed, over exactly the bytes before its signature line, by the
// key its chain ends in (the trusted key itself when it has no rotation), and an installation
// judges it by time, identifier and sequence as the feed states them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "update_format/trust.h"

namespace {

using tavrel::fuzz::check;
namespace trust = tavrel::trust;

bool is_one_sentence(const std::string& text)
{
    return !text.empty() && text.back() == '.' && text.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < trust::public_key_bytes)
        return 0;
    trust::PublicKey trusted{};
    std::copy(data, data + trust::public_key_bytes, trusted.begin());
    const std::string_view file = tavrel::fuzz::as_text(data + trust::public_key_bytes,
                                                        size - trust::public_key_bytes);
    const trust::FeedSignatureCheck checked = trust::check_feed_signature(file, trusted);
    if (!checked.valid) {
        check(is_one_sentence(checked.error), "a refused feed says why in one sentence");
        return 0;
    }
    std::string error;
    const std::optional<trust::SignedFeed> cut = trust::split_signed_feed(file, error);
    check(cut.has_value(), "an accepted feed has a signature line");
    check(trust::signature_is_valid(checked.current_key, trust::bytes_of(cut->body), cut->signature),
          "an accepted feed is signed by its current key over the bytes before that line");
    check(!checked.appcast.key_rotations.empty() || checked.current_key == trusted,
          "without a rotation the trusted key signs");
    check(checked.appcast.sequence == std::to_string(checked.sequence), "the sequence is as stated");

    const trust::FeedExpectation same{checked.appcast.bundle_identifier, trusted, checked.sequence};
    check(trust::verify_feed(file, same, checked.expires - 1).valid,
          "a feed is accepted before it expires, with its own identifier and sequence");
    check(!trust::verify_feed(file, same, checked.expires).valid, "a feed is refused once expired");
    if (checked.sequence < UINT64_MAX) {
        const trust::FeedExpectation later{checked.appcast.bundle_identifier, trusted,
                                           checked.sequence + 1};
        check(!trust::verify_feed(file, later, checked.expires - 1).valid,
              "an older sequence is refused");
    }
    return 0;
}
