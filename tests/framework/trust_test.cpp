// The trust checks between a fetched feed or a downloaded archive and an installation: feed
// signatures and key chains from a client's trusted key, expiry, identifier and replayed
// sequences, the archive's length, digest and signature, the trust record, and the URL rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/src/feed_check.h"
#include "framework/src/url_error_text.h"
#include "tests/framework/test_files.h"
#include "update_format/trust.h"

namespace {

using namespace tavrel::trust;
namespace fs = std::filesystem;

// The checks take the time as an argument, so no result depends on the real clock. Expected
// messages are derived from this value: `now - 1` reads 2027-01-15T07:59:59Z.
constexpr std::time_t now = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr const char* identifier = "org.example.sample";
// What a damaged record's message says after its path: that removing it is no plain repair.
constexpr const char* damaged_record_text =
    " is damaged, so updates are refused; removing it makes this installation trust the key its "
    "bundle was built with again, and so also a key that the publisher has retired since (a "
    "stolen one among them): remove it only after installing the application afresh from its "
    "publisher";

// EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. Callers keep
// the owner alive while a FeedSpec points at the key.
std::unique_ptr<SecretKey> new_key()
{
    auto key = std::make_unique<SecretKey>();
    EXPECT_TRUE(generate_secret_key(*key));
    return key;
}

// What a feed says, to be written and signed by `signer`.
struct FeedSpec {
    std::string bundle_identifier = identifier;
    // One above the 4 that the feed tables pass as the last accepted sequence, so a default feed
    // counts as newer.
    std::uint64_t sequence = 5;
    std::time_t expires = now + 86400;
    // Kept in order, oldest rotation first. The pointers are borrowed from the fixture.
    std::vector<std::pair<const SecretKey*, const SecretKey*>> rotations;  // (signed by, new key)
    // Must be set before signed_feed, which dereferences it without a check.
    const SecretKey* signer = nullptr;
};

// The signature covers the raw bytes of the new public key, not their base64 text. Both are then
// written as base64.
std::string rotation_element(const SecretKey& by, const SecretKey& to)
{
    const PublicKey next = to.public_key();
    return "<tavrel:keyRotation publicKey=\"" + base64_text(next) + "\" signature=\"" +
           base64_text(sign(by, next)) + "\"/>";
}

// Builds the XML from the spec, then appends a signature line made over everything before it.
// Expired, foreign or wrongly rotated feeds therefore still carry a genuine signature of their
// signer, and a test meets just the fault it put in.
std::string signed_feed(const FeedSpec& spec)
{
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>\n"
        "<title>Sample</title>\n<tavrel:bundleIdentifier>" + spec.bundle_identifier +
        "</tavrel:bundleIdentifier>\n<tavrel:sequence>" + std::to_string(spec.sequence) +
        "</tavrel:sequence>\n<tavrel:expires>" + utc_text(spec.expires) + "</tavrel:expires>\n";
    for (const auto& [by, to] : spec.rotations)
        body += rotation_element(*by, *to) + "\n";
    // 2.1.7 is newer than the installed "2.0" that the check tests pass, so this item is an update
    // to them. Tests also search for this text and for "<item>" to edit the feed.
    body += "<item><tavrel:version>2.1.7</tavrel:version>"
            "<enclosure url=\"https://example.com/Sample-2.1.7.tar.gz\" length=\"3\"/></item>\n"
            "</channel></rss>\n";
    // The signed bytes include the line feed that ends `body`; the signature line itself is not
    // covered. Nothing may be added to `body` after this point.
    return body + feed_signature_line(sign(*spec.signer, bytes_of(body)));
}

// The framework builds a new fixture for each test, so the four key pairs are new every time.
// `stranger` plays the key that no genuine rotation leads to.
class Keys : public ::testing::Test {
protected:
    std::unique_ptr<SecretKey> first = new_key();
    std::unique_ptr<SecretKey> second = new_key();
    std::unique_ptr<SecretKey> third = new_key();
    std::unique_ptr<SecretKey> stranger = new_key();
};

using FeedChecks = Keys;

// Runs verify_feed over a table in which each feed departs from a good one in a single respect, so
// that the expected message points to one rule.
TEST_F(FeedChecks, AcceptOnlyFeedsSignedThroughTheTrustedKeysChain)
{
    // A feed rotated first → second → third, signed by third.
    FeedSpec rotated;
    // Each pair after the first is signed by the key that the pair before introduced; that is what
    // makes it a chain.
    rotated.rotations = {{first.get(), second.get()}, {second.get(), third.get()}};
    rotated.signer = third.get();
    const std::string two_rotations = signed_feed(rotated);

    FeedSpec plain;
    plain.signer = first.get();
    const std::string good = signed_feed(plain);

    std::string tampered = good;
    // The first match is the item's version, which becomes 9.1.7. The XML stays well formed, so
    // the signature alone can catch the change.
    tampered[tampered.find("2.1.7")] = '9';

    FeedSpec wrong_rotation = rotated;
    // Rotation 1 stays good and only the second link is broken, so the expected message names
    // rotation 2.
    wrong_rotation.rotations[1].first = stranger.get();  // third's rotation not signed by second

    FeedSpec expired = plain;
    expired.expires = now - 1;
    FeedSpec expiring_now = plain;
    // With the row before it, this fixes the boundary: a feed is refused from the very second it
    // names, and accepted only while `now` is below it.
    expiring_now.expires = now;
    FeedSpec other_app = plain;
    other_app.bundle_identifier = "org.example.other";
    FeedSpec older = plain;
    older.sequence = 3;
    FeedSpec same = plain;
    // Equal to the last accepted sequence. It must pass, because a client fetches the same feed
    // again until the publisher issues another.
    same.sequence = 4;
    FeedSpec signed_by_old_key = rotated;
    // The chain itself is sound and leads on to third, but second signs the feed. A key that was
    // rotated away may no longer sign.
    signed_by_old_key.signer = second.get();

    struct Case {
        const char* name;
        std::string file;
        // The one key the client starts from; a row changes it to test the same file from another
        // point of the chain.
        const SecretKey* trusted;
        std::string expected_error;  // empty: accepted
    };
    // The rows with two rotations show that the trusted key may stand at the start, in the middle
    // or at the end of the chain. Trusting second, the feed passes although first signed rotation
    // 1; rotation 2 must still be signed by second, as the wrong-key row for the middle key shows.
    const std::vector<Case> cases = {
        {"good feed", good, first.get(), ""},
        {"tampered byte", tampered, first.get(),
         "The update feed is not signed by a key this installation trusts."},
        {"wrong key", good, stranger.get(),
         "The update feed is not signed by a key this installation trusts."},
        {"expired", signed_feed(expired), first.get(),
         "The update feed expired at 2027-01-15T07:59:59Z; its publisher has not renewed it."},
        {"expiring at this second", signed_feed(expiring_now), first.get(),
         "The update feed expired at 2027-01-15T08:00:00Z; its publisher has not renewed it."},
        {"identifier mismatch", signed_feed(other_app), first.get(),
         "The update feed is for org.example.other, not for this application "
         "(org.example.sample)."},
        {"replayed older sequence", signed_feed(older), first.get(),
         "The update feed is older than one this installation has accepted (sequence 3 after "
         "4); it may be a replay."},
        {"equal sequence", signed_feed(same), first.get(), ""},
        {"two rotations, trusting the first key", two_rotations, first.get(), ""},
        {"two rotations, trusting the middle key", two_rotations, second.get(), ""},
        {"two rotations, trusting the last key", two_rotations, third.get(), ""},
        {"two rotations, trusting a stranger", two_rotations, stranger.get(),
         "key rotation 1 of the update feed is not signed by a key this installation trusts."},
        {"rotation signed by the wrong key", signed_feed(wrong_rotation), first.get(),
         "key rotation 2 of the update feed is not signed by a key this installation trusts."},
        {"rotation signed by the wrong key, trusting the middle key",
         signed_feed(wrong_rotation), second.get(),
         "key rotation 2 of the update feed is not signed by a key this installation trusts."},
        {"signed by a key that was rotated away", signed_feed(signed_by_old_key), first.get(),
         "The update feed is not signed by a key this installation trusts."},
    };
    for (const Case& c : cases) {
        // The last value in the braces is the last accepted sequence: 3 is refused as a replay,
        // while 4 and the default 5 pass.
        const FeedSignatureCheck check =
            verify_feed(c.file, {identifier, c.trusted->public_key(), 4}, now);
        // An empty expected error stands for acceptance, so one column drives both the flag and
        // the text.
        EXPECT_EQ(check.valid, c.expected_error.empty()) << c.name;
        EXPECT_EQ(check.error, c.expected_error) << c.name;
        // The row that a dialog shows reads in English as the log does.
        EXPECT_EQ(tavrel::messages::english(check.reason), c.expected_error) << c.name;
    }
}

// Checks what a caller takes from an accepted feed: the key to trust from now on, the sequence to
// remember, the expiry and the parsed items.
TEST_F(FeedChecks, AnAcceptedFeedNamesItsCurrentKeyAndWhatItSays)
{
    FeedSpec spec;
    spec.sequence = 12;
    spec.rotations = {{first.get(), second.get()}};
    spec.signer = second.get();
    const FeedSignatureCheck check = verify_feed(signed_feed(spec), {identifier, first->public_key(), 0}, now);
    ASSERT_TRUE(check.valid) << check.error;
    // The end of the chain and not the key that was passed in. accept_feed's tests below find this
    // key in the record.
    EXPECT_EQ(check.current_key, second->public_key());
    EXPECT_EQ(check.sequence, 12u);
    EXPECT_EQ(check.expires, now + 86400);
    // Fatal, since the next line indexes the first item.
    ASSERT_EQ(check.appcast.items.size(), 1u);
    EXPECT_EQ(check.appcast.items[0].version, "2.1.7");
}

// Uses check_feed_signature, which is given neither identifier, last sequence nor time, so these
// rows concern the form of the file and its signature alone.
TEST_F(FeedChecks, RefuseFilesThatAreNoSignedFeed)
{
    FeedSpec spec;
    spec.signer = first.get();
    const std::string good = signed_feed(spec);
    // The last "<!--" opens the signature line, as the body holds no comment. Cutting there gives
    // exactly the bytes that were signed.
    const std::string body = good.substr(0, good.rfind("<!--"));
    const std::string signature = good.substr(good.rfind("<!--"));

    FeedSpec no_sequence = spec;
    std::string unsequenced_body = body;
    // 18 is the length of the text searched for, digit included. The edited body is signed again
    // below; otherwise the broken signature could hide the missing sequence.
    unsequenced_body.replace(unsequenced_body.find("<tavrel:sequence>5"), 18, "<tavrel:sequence>x");
    const std::string unsequenced =
        unsequenced_body + feed_signature_line(sign(*first, bytes_of(unsequenced_body)));
    std::string unexpiring_body = body;
    // Only the one character Z is replaced. The offset names the same instant, yet the feed is
    // refused, since expiry has a single accepted form.
    unexpiring_body.replace(unexpiring_body.find("Z</tavrel:expires>"), 1, "+00:00");
    const std::string unexpiring =
        unexpiring_body + feed_signature_line(sign(*first, bytes_of(unexpiring_body)));
    std::string bad_rotation_body = body;
    // "AAAA" is valid base64 but decodes to three bytes, too few for a 32-byte key. The row thus
    // tests the length and not the alphabet.
    bad_rotation_body.insert(bad_rotation_body.find("<item>"),
                             "<tavrel:keyRotation publicKey=\"AAAA\" signature=\"AAAA\"/>");
    const std::string bad_rotation =
        bad_rotation_body + feed_signature_line(sign(*first, bytes_of(bad_rotation_body)));

    struct Case {
        const char* name;
        std::string file;
        std::string expected_error;
    };
    // The signature line must be the very last line: a lost line feed, an extra one, or a blank
    // before it all count as no signature line. A line that is found but holds unusable base64
    // gets a message of its own. With the signature line alone, the XML error is reported,
    // although the signature could not match an empty body either.
    const std::vector<Case> cases = {
        {"unsigned", body, "The update feed carries no signature line."},
        {"no final line feed", good.substr(0, good.size() - 1),
         "The update feed carries no signature line."},
        {"text after the signature line", good + "\n", "The update feed carries no signature line."},
        {"signature line only", signature, "The update feed is not valid XML: No document element found (at byte 0)."},
        {"signature not base64", body + "<!-- tavrel-feed-signature: !!!! -->\n",
         "The update feed's signature line holds no base64 signature."},
        {"short signature", body + "<!-- tavrel-feed-signature: AAAA -->\n",
         "The update feed's signature line holds no base64 signature."},
        {"blank before the line feed", good.substr(0, good.size() - 1) + " \n",
         "The update feed carries no signature line."},
        {"no sequence", unsequenced, "The update feed has no valid sequence number."},
        {"expiry with an offset", unexpiring, "The update feed has no valid expiry time."},
        {"malformed rotation", bad_rotation,
         "key rotation 1 of the update feed is not a base64 key and signature."},
    };
    for (const Case& c : cases) {
        const FeedSignatureCheck check = check_feed_signature(c.file, first->public_key());
        EXPECT_FALSE(check.valid) << c.name;
        // The exact text is compared, so a row cannot pass by being refused for another reason.
        EXPECT_EQ(check.error, c.expected_error) << c.name;
        EXPECT_EQ(tavrel::messages::english(check.reason), c.expected_error) << c.name;
    }
}

// A refused feed is logged in English and shown in the user's language; what names the feed,
// the time and the parser's own words stay as they came.
TEST_F(FeedChecks, RefusalsAreShownInTheUsersLanguage)
{
    using tavrel::messages::Language;
    using tavrel::messages::Text;
    using tavrel::messages::text_in;
    // Feeds are built as in the acceptance table, one departure each, with the German sentence
    // expected in place of the English one.
    FeedSpec plain;
    plain.signer = first.get();
    FeedSpec expired = plain;
    expired.expires = now - 1;
    FeedSpec other_app = plain;
    other_app.bundle_identifier = "org.example.other";
    FeedSpec older = plain;
    older.sequence = 3;
    FeedSpec by_stranger = plain;
    by_stranger.signer = stranger.get();
    const std::string good = signed_feed(plain);
    struct Case {
        const char* name;
        std::string file;
        const char* german;
    };
    // The time, the identifiers, the sequence numbers and the parser's "Start-end tags mismatch"
    // appear unchanged inside the German sentences.
    const std::vector<Case> cases = {
        {"wrong key", signed_feed(by_stranger),
         "Der Update-Feed ist nicht mit einem Schlüssel signiert, dem diese Installation vertraut."},
        {"expired", signed_feed(expired),
         "Der Update-Feed ist am 2027-01-15T07:59:59Z abgelaufen; sein Herausgeber hat ihn nicht erneuert."},
        {"identifier mismatch", signed_feed(other_app),
         "Der Update-Feed ist für org.example.other bestimmt, nicht für diese Anwendung (org.example.sample)."},
        {"replayed", signed_feed(older),
         "Der Update-Feed ist älter als einer, den diese Installation schon angenommen hat (Folgenummer 3 "
         "nach 4); es könnte sich um eine Wiedereinspielung handeln."},
        {"unsigned", good.substr(0, good.rfind("<!--")), "Der Update-Feed trägt keine Signaturzeile."},
        {"not XML", "<rss>\n" + good.substr(good.rfind("<!--")),
         "Der Update-Feed ist kein gültiges XML: Start-end tags mismatch (bei Byte 5)."},
    };
    for (const Case& c : cases) {
        // The same last accepted sequence of 4 as in the English table, so the replayed feed with
        // 3 reads "3 nach 4".
        const FeedSignatureCheck check = verify_feed(c.file, {identifier, first->public_key(), 4}, now);
        ASSERT_FALSE(check.valid) << c.name;
        EXPECT_EQ(text_in(Language::de, check.reason), c.german) << c.name;
        // The reason is put into German first and then passed as the argument of the outer
        // sentence, so no half of the dialog text stays in English.
        EXPECT_EQ(text_in(Language::de, Text::feed_refused, {text_in(Language::de, check.reason)}),
                  "Der Update-Feed wurde abgelehnt: " + std::string(c.german))
            << c.name;
        // `error` is the English text for the log; if the two were equal, the reason would have no
        // German wording.
        EXPECT_NE(text_in(Language::de, check.reason), check.error) << c.name;
    }
}

// Each row pairs bytes with an enclosure that is wrong in one field. The checks follow the order
// length, digest, signature, and the first that fails gives the message.
TEST_F(Keys, ArchivesMustMatchLengthDigestAndSignature)
{
    // 19 bytes long, a number that the message for a wrong length repeats.
    const std::string archive = "the archive's bytes";
    tavrel::update::Enclosure good;
    good.length = archive.size();
    // The digest is written in lowercase hex, the only case accepted, as the row with capitals
    // shows.
    good.sha256 = sha256_hex(bytes_of(archive));
    good.ed_signature = base64_text(sign(*first, bytes_of(archive)));

    std::string tampered = archive;
    // Flipping a bit keeps the length at 19, so the tampered bytes pass the length check and reach
    // the digest.
    tampered[4] ^= 1;
    tavrel::update::Enclosure longer = good;
    longer.length = archive.size() + 1;
    tavrel::update::Enclosure unsized = good;
    // A feed may leave the length out, which is not the same as declaring zero. The archive is
    // then refused and not simply taken unmeasured.
    unsized.length.reset();
    tavrel::update::Enclosure upper_case_digest = good;
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper_case_digest.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tavrel::update::Enclosure unsigned_enclosure = good;
    unsigned_enclosure.ed_signature.clear();
    // The digest of the tampered bytes, so that only the signature can catch them.
    tavrel::update::Enclosure matching_digest = good;
    matching_digest.sha256 = sha256_hex(bytes_of(tampered));

    struct Case {
        const char* name;
        std::string bytes;
        tavrel::update::Enclosure enclosure;
        const SecretKey* key;
        std::string expected_error;
    };
    // The tampered archive fails on its digest although its signature is wrong too. Only with a
    // digest made for the tampered bytes does the signature get its turn, and that row proves that
    // a matching digest alone is not enough.
    const std::vector<Case> cases = {
        {"good archive", archive, good, first.get(), ""},
        {"tampered byte", tampered, good, first.get(),
         "The downloaded update's SHA-256 digest differs from the feed's."},
        {"tampered byte with its digest", tampered, matching_digest, first.get(),
         "The downloaded update is not signed by the feed's key."},
        {"wrong key", archive, good, second.get(),
         "The downloaded update is not signed by the feed's key."},
        {"length differs", archive, longer, first.get(),
         "The downloaded update has 19 bytes, not the 20 that the feed declares."},
        {"no length", archive, unsized, first.get(), "The update's enclosure declares no length."},
        {"digest not lowercase", archive, upper_case_digest, first.get(),
         "The downloaded update's SHA-256 digest differs from the feed's."},
        {"no signature", archive, unsigned_enclosure, first.get(),
         "The update's enclosure carries no base64 signature."},
    };
    for (const Case& c : cases) {
        const Verdict verdict = verify_archive_bytes(bytes_of(c.bytes), c.enclosure, c.key->public_key());
        EXPECT_EQ(verdict.ok, c.expected_error.empty()) << c.name;
        EXPECT_EQ(verdict.error, c.expected_error) << c.name;
    }
}

// Covers the reading of the file from disk; the test above covers the same rules on bytes in
// memory.
TEST_F(Keys, ArchiveFilesAreReadWhole)
{
    tavrel::test::TempDir directory;
    const fs::path file = directory.path() / "Sample-2.1.7.tar.gz";
    // Large, and with a single odd byte far inside, so that a reader that stopped early or mixed
    // up its pieces would compute another digest.
    std::string archive(300000, 'x');
    archive[123456] = 'y';
    std::ofstream(file, std::ios::binary) << archive;
    tavrel::update::Enclosure enclosure;
    enclosure.length = archive.size();
    enclosure.sha256 = sha256_hex(bytes_of(archive));
    enclosure.ed_signature = base64_text(sign(*first, bytes_of(archive)));
    EXPECT_TRUE(verify_archive(file, enclosure, first->public_key()).ok);

    // Only the last byte changes and the length stays 300000, so the change shows only if the file
    // is read to its very end.
    archive[299999] = 'z';
    std::ofstream(file, std::ios::binary) << archive;
    EXPECT_EQ(verify_archive(file, enclosure, first->public_key()).error,
              "The downloaded update's SHA-256 digest differs from the feed's.");
    // A file that cannot be opened is reported with its path and the system's own reason, and not
    // as a digest that differs.
    const Verdict missing = verify_archive(directory.path() / "none", enclosure, first->public_key());
    EXPECT_EQ(missing.error, "The downloaded update " + (directory.path() / "none").string() +
                                 " cannot be read: No such file or directory.");
}

// First writes and reads back both kinds of key, then gives a set of texts to both parsers to
// check that neither takes the other's file.
TEST_F(Keys, KeyFileTextsReadBackAndAreNotConfused)
{
    SecretKey read_back;
    std::string error;
    ASSERT_TRUE(parse_secret_key(secret_key_text(*first), read_back, error)) << error;
    EXPECT_EQ(read_back.public_key(), first->public_key());
    std::optional<PublicKey> key = parse_public_key(public_key_text(first->public_key()), error);
    // Fatal, as the next line dereferences the optional.
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, first->public_key());
    // Bare base64 without the line feed that public_key_text's form may carry: the parser must
    // accept it too.
    const std::string public_line = base64_text(first->public_key());
    EXPECT_TRUE(parse_public_key(public_line, error)) << "without its line feed";

    // A secret key whose public half was replaced by another key's.
    std::array<unsigned char, secret_key_bytes> mixed = first->bytes();
    const PublicKey other = second->public_key();
    // The second 32 of the 64 bytes are the public half. The text keeps the right length and
    // alphabet, so only comparing the two halves reveals the damage.
    std::copy(other.begin(), other.end(), mixed.begin() + 32);

    struct Case {
        const char* name;
        std::string text;
        std::string secret_error;
        std::string public_error;
    };
    // Each row has one expected error for either parser, and an empty one means that this parser
    // accepts the text. The damaged key is still recognised as a secret key by the public parser,
    // which judges its size and does not look at the halves.
    const std::vector<Case> cases = {
        {"public key as secret", public_key_text(first->public_key()),
         "it holds a public key, not a secret key",
         ""},
        {"secret key as public", secret_key_text(*first), "",
         "it holds a secret key, not a public key (give the .pub file)"},
        {"damaged secret key", base64_text(mixed) + "\n",
         "its public half does not belong to its secret half (the file is damaged)",
         "it holds a secret key, not a public key (give the .pub file)"},
        {"two lines", public_line + "\n" + public_line + "\n",
         "it is not one line of base64 of a 64-byte secret key",
         "it is not one line of base64 of a 32-byte public key"},
        {"unpadded", public_line.substr(0, public_line.size() - 1),
         "it is not one line of base64 of a 64-byte secret key",
         "it is not one line of base64 of a 32-byte public key"},
        {"empty", "", "it is not one line of base64 of a 64-byte secret key",
         "it is not one line of base64 of a 32-byte public key"},
    };
    for (const Case& c : cases) {
        // Declared anew for each row, so an error text cannot remain from the row before and an
        // accepted text must leave it empty.
        SecretKey secret;
        std::string secret_error;
        std::string public_error;
        // Both parsers always run, even when the first accepts, so a text taken as both kinds
        // would be noticed.
        const bool secret_read = parse_secret_key(c.text, secret, secret_error);
        const bool public_read = parse_public_key(c.text, public_error).has_value();
        EXPECT_EQ(secret_read, c.secret_error.empty()) << c.name;
        EXPECT_EQ(secret_error, c.secret_error) << c.name;
        EXPECT_EQ(public_read, c.public_error.empty()) << c.name;
        EXPECT_EQ(public_error, c.public_error) << c.name;
    }
}

// One exact form, with capital T and Z and whole seconds, is written and read. The feed's expiry
// is held to the same form.
TEST(TrustTexts, UtcTimesReadOnlyTheirOwnForm)
{
    EXPECT_EQ(utc_text(now), "2027-01-15T08:00:00Z");
    EXPECT_EQ(parse_utc_text("2027-01-15T08:00:00Z"), now);
    // 2028 is a leap year, so 29 February exists; the value is one second before 1 March,
    // 1835481600.
    EXPECT_EQ(parse_utc_text("2028-02-29T23:59:59Z"), std::time_t{1835481599});
    // Impossible times are refused and not carried over: 30 February does not become 2 March, nor
    // hour 24 the next midnight.
    for (const char* text : {"2027-01-15T08:00:00", "2027-01-15T08:00:00+00:00",
                             "2027-01-15 08:00:00Z", "2027-01-15T08:00:00.5Z", "2027-02-30T00:00:00Z",
                             "2027-13-01T00:00:00Z", "2027-01-15T24:00:00Z", "2027-1-15T08:00:00Z",
                             "", "2027-01-15t08:00:00z"})
        EXPECT_FALSE(parse_utc_text(text)) << text;
}

// https is accepted for any host and plain http only for this machine itself; other schemes are
// refused even towards loopback.
TEST(TrustTexts, UpdatesTravelOverHttpsOrToLoopbackOnly)
{
    struct Case {
        const char* url;
        bool secure;
    };
    const std::vector<Case> cases = {
        {"https://updates.example.org/app/appcast.xml", true},
        {"HTTPS://updates.example.org/", true},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://127.255.3.4/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://LocalHost:99", true},
        {"http://[::1]:8080/appcast.xml", true},
        {"http://user@127.0.0.1/appcast.xml", true},
        {"http://updates.example.org/appcast.xml", false},
        {"http://128.0.0.1/appcast.xml", false},
        {"http://10.0.0.1/appcast.xml", false},
        {"http://127.0.0.1.example.org/appcast.xml", false},
        {"http://127.1/appcast.xml", false},
        {"http://localhost.example.org/", false},
        {"http://127.0.0.1@example.org/appcast.xml", false},
        {"http://example.org\\@127.0.0.1/appcast.xml", false},
        {"http://example.org#@127.0.0.1", false},
        {"http://[::2]/appcast.xml", false},
        {"http://[::1/appcast.xml", false},
        {"http://[::1]x/appcast.xml", false},
        {"file:///srv/updates/appcast.xml", false},
        {"ftp://127.0.0.1/appcast.xml", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_secure_update_url(c.url), c.secure) << c.url;
}

// The path is a function of its arguments: the second stands for XDG_STATE_HOME, the third for
// HOME. The test thus needs no change to the environment.
TEST(TrustRecords, LiveInTheUsersStateFolder)
{
    std::string error;
    EXPECT_EQ(trust_record_path("org.example.sample", "/state", "/home/u", error),
              fs::path("/state/tavrel/org.example.sample/trust"));
    // An unset, relative or empty state folder falls back to .local/state under the home folder. A
    // relative one would otherwise depend on the working directory.
    EXPECT_EQ(trust_record_path("org.example.sample", nullptr, "/home/u", error),
              fs::path("/home/u/.local/state/tavrel/org.example.sample/trust"));
    EXPECT_EQ(trust_record_path("org.example.sample", "relative", "/home/u", error),
              fs::path("/home/u/.local/state/tavrel/org.example.sample/trust"));
    EXPECT_EQ(trust_record_path("org.example.sample", "", "/home/u", error),
              fs::path("/home/u/.local/state/tavrel/org.example.sample/trust"));
    // With neither folder known there is no path at all, and the caller learns why from `error`.
    EXPECT_FALSE(trust_record_path("org.example.sample", nullptr, nullptr, error));
    EXPECT_EQ(error, "neither XDG_STATE_HOME nor HOME names a folder for the update trust record");
    // The identifier becomes a single folder name, so anything that could climb out, nest, hide
    // the folder or fall outside the plain characters is refused. The refused text is quoted in
    // the message.
    for (const char* refused : {"", "..", ".hidden", "a/b", "../../etc", "a b", "é"}) {
        EXPECT_FALSE(trust_record_path(refused, "/state", "/home/u", error)) << refused;
        EXPECT_EQ(error, "the bundle identifier \"" + std::string(refused) +
                             "\" cannot name a folder for the update trust record");
    }
}

// Follows a record through its life: missing, stored, read back, then damaged in several ways.
TEST(TrustRecords, AreWrittenAndReadBack)
{
    tavrel::test::TempDir directory;
    // Neither parent folder exists yet; storing has to make them.
    const fs::path path = directory.path() / "tavrel" / "org.example.sample" / "trust";
    std::string error;
    // Missing and damaged both give no record, and only the error text tells them apart. A missing
    // record lets trust start from the bundle's key; a damaged one must not.
    EXPECT_FALSE(load_trust_record(path, error));
    EXPECT_EQ(error, "") << "a missing record is no error";

    auto key = new_key();
    // Only key and sequence are given. A record without an origin gets no history file, which the
    // count of one file below relies on.
    ASSERT_TRUE(store_trust_record(path, {key->public_key(), 41}, error)) << error;
    std::optional<TrustRecord> record = load_trust_record(path, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->key, key->public_key());
    EXPECT_EQ(record->sequence, 41u);
    struct stat status {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    // The folder belongs to the user alone, with no access for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";

    const std::string key_line = "key=" + base64_text(key->public_key()) + "\n";
    // In order: empty, no sequence, no final line feed, a negative number, a repeated line, a key
    // that is too short, and an unknown line. Reading is strict, so a record cut short or added to
    // is never half believed.
    const std::vector<std::string> damaged_records = {
        "", key_line, key_line + "sequence=41", key_line + "sequence=-1\n",
        key_line + "sequence=41\nsequence=42\n", "key=AAAA\nsequence=1\n",
        key_line + "sequence=1\nextra=1\n"};
    for (const std::string& damaged : damaged_records) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_FALSE(load_trust_record(path, error)) << damaged;
        // The same message for every kind of damage; it names the file and warns what removing it
        // would mean.
        EXPECT_EQ(error, "the update trust record " + path.string() + damaged_record_text);
    }
}

// In the record's place a folder, or a FIFO (with or without a writer that never writes): an
// error at once, never a read that waits for ever.
TEST(TrustRecords, ThatAreNoRegularFileAreRefusedAtOnce)
{
    tavrel::test::TempDir directory;
    const fs::path folder = directory.path() / "folder";
    fs::create_directory(folder);
    const fs::path fifo = directory.path() / "fifo";
    // No process has the FIFO open for writing yet. An ordinary open for reading would wait here
    // until one did.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(load_trust_record(folder, error));
    EXPECT_EQ(error, "the update trust record " + folder.string() + " is not a regular file");
    EXPECT_FALSE(load_trust_record(fifo, error));
    EXPECT_EQ(error, "the update trust record " + fifo.string() + " is not a regular file");
    // On Linux, opening a FIFO for both reading and writing succeeds at once and makes this
    // process a writer. A plain read would then wait for data instead of meeting the end of file.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    // The same refusal is expected with a writer present, so the answer comes from the kind of
    // file and not from what a read returns.
    EXPECT_FALSE(load_trust_record(fifo, error));
    EXPECT_EQ(error, "the update trust record " + fifo.string() + " is not a regular file");
    ::close(held);
}

// Takes one installation through four feeds: a rotation that is recorded, a forgery, a replay, and
// a good feed met by a damaged record. The bundle keeps the first key throughout, so what changes
// the answers is the record on disk.
TEST_F(Keys, AcceptingAFeedRecordsARotatedKeyAndItsSequence)
{
    tavrel::test::TempDir directory;
    const Installation installation{identifier, first->public_key(),
                                    directory.path() / "tavrel" / identifier / "trust"};
    FeedSpec rotated;
    rotated.sequence = 7;
    rotated.rotations = {{first.get(), second.get()}};
    rotated.signer = second.get();
    // No record exists yet, so the chain is checked from the bundle's own key.
    FeedAcceptance acceptance = accept_feed(signed_feed(rotated), installation, now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_EQ(acceptance.warning, "");
    std::string error;
    std::optional<TrustRecord> record = load_trust_record(installation.record_path, error);
    ASSERT_TRUE(record) << error;
    // The record now holds the key at the end of the chain, and that key, not the bundle's,
    // decides from here on.
    EXPECT_EQ(record->key, second->public_key());
    EXPECT_EQ(record->sequence, 7u);

    // The first key alone (say, stolen) now makes no feed this installation accepts.
    FeedSpec forged;
    // Higher than the recorded 7, so the forgery cannot be refused merely for its sequence.
    forged.sequence = 8;
    forged.rotations = {{first.get(), stranger.get()}};
    forged.signer = stranger.get();
    acceptance = accept_feed(signed_feed(forged), installation, now);
    EXPECT_FALSE(acceptance.feed.valid);
    EXPECT_EQ(acceptance.feed.error,
              "key rotation 1 of the update feed is not signed by a key this installation trusts.");
    FeedSpec replayed = rotated;
    // Chain and signature are good here, so the sequence alone is what refuses it.
    replayed.sequence = 6;
    acceptance = accept_feed(signed_feed(replayed), installation, now);
    EXPECT_EQ(acceptance.feed.error,
              "The update feed is older than one this installation has accepted (sequence 6 "
              "after 7); it may be a replay.");
    // Read again from disk: neither the 8 of the forgery nor the 6 of the replay may have been
    // stored.
    record = load_trust_record(installation.record_path, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->sequence, 7u) << "refused feeds leave the record alone";

    // The feed accepted at the start is now refused. Falling back to the bundle's key at this
    // point would bring back trust in a key that has been retired.
    std::ofstream(installation.record_path, std::ios::trunc) << "garbage\n";
    acceptance = accept_feed(signed_feed(rotated), installation, now);
    EXPECT_FALSE(acceptance.feed.valid);
    EXPECT_EQ(acceptance.feed.error,
              "The update feed cannot be checked: the update trust record " +
                  installation.record_path.string() + damaged_record_text + ".");
}

TEST_F(Keys, AFeedIsStillAcceptedWhenItsRecordCannotBeWritten)
{
    tavrel::test::TempDir directory;
    // A regular file stands where the record's folder should be, so the write fails for every
    // user, root included.
    const fs::path blocked = directory.path() / "file";
    std::ofstream(blocked) << "not a folder";
    const Installation installation{identifier, first->public_key(), blocked / "trust"};
    FeedSpec spec;
    spec.signer = first.get();
    const FeedAcceptance acceptance = accept_feed(signed_feed(spec), installation, now);
    // The feed was verified before the write was tried, so the failure is only a warning: a client
    // with an unwritable state folder still gets its updates.
    EXPECT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_EQ(acceptance.warning,
              "cannot write the update trust record in " + blocked.string() + ": Not a directory");
}

// A folder of the record's path that cannot be made is named as the record's.
TEST_F(Keys, ARecordFolderThatCannotBeMadeIsNamedInTheWarning)
{
    tavrel::test::TempDir directory;
    const fs::path blocked = directory.path() / "file";
    std::ofstream(blocked) << "not a folder";
    // Unlike the test above, the record's folder lies below the regular file and has yet to be
    // made, so making it is what fails and the message names that folder.
    const Installation installation{identifier, first->public_key(), blocked / "tavrel" / "trust"};
    FeedSpec spec;
    spec.signer = first.get();
    const FeedAcceptance acceptance = accept_feed(signed_feed(spec), installation, now);
    EXPECT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_EQ(acceptance.warning, "cannot create the folder " + (blocked / "tavrel").string() +
                                      " for the update trust record: Not a directory");
}

// The feed check of a bundle with a key verifies before anything is offered; one without a key
// may offer, never install.
TEST_F(Keys, FeedChecksVerifyWhenTheBundleHasAKey)
{
    // The check is given no record path here and finds its record through XDG_STATE_HOME, so the
    // variable must point into a temporary folder before any row runs.
    tavrel::test::TempDir state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    FeedSpec spec;
    spec.signer = first.get();
    const std::string good = signed_feed(spec);
    std::string tampered = good;
    tampered[tampered.find("2.1.7")] = '9';
    // The same body without its signature line. A client without a key must still be able to read
    // it.
    const std::string unsigned_feed = good.substr(0, good.rfind("<!--"));

    using tavrel::update::CheckOutcome;
    using tavrel::update::FeedTrust;
    const FeedTrust keyed{first->public_key(), {}, identifier, now};
    // No bundle key: nothing can be verified, so an update can be reported but gives no key to
    // check an archive with.
    const FeedTrust keyless{std::nullopt, {}, identifier, now};
    struct Case {
        const char* name;
        std::string body;
        FeedTrust trust;
        CheckOutcome::Result result;
        bool installable;
        std::string error;
    };
    // The same files under both kinds of trust. An unsigned feed fails for a keyed bundle and
    // makes an offer for a keyless one, and a keyless bundle cannot install even from a properly
    // signed feed.
    const std::vector<Case> cases = {
        {"good feed", good, keyed, CheckOutcome::Result::update_available, true, ""},
        {"tampered feed", tampered, keyed, CheckOutcome::Result::failed, false,
         "The update feed was refused: The update feed is not signed by a key this installation "
         "trusts."},
        {"unsigned feed", unsigned_feed, keyed, CheckOutcome::Result::failed, false,
         "The update feed was refused: The update feed carries no signature line."},
        {"no key, signed feed", good, keyless, CheckOutcome::Result::update_available, false, ""},
        {"no key, unsigned feed", unsigned_feed, keyless, CheckOutcome::Result::update_available,
         false, ""},
        {"no key, no feed", "<rss>", keyless, CheckOutcome::Result::failed, false,
         "The update feed is not valid XML: Start-end tags mismatch (at byte 4)."},
    };
    for (const Case& c : cases) {
        // The installed version "2.0" is older than the feed's 2.1.7, so an accepted feed always
        // means an update in this table.
        const CheckOutcome outcome = tavrel::update::outcome_of_download(
            c.body, tavrel::platform::UrlResponse{true, 200}, std::nullopt, "2.0", c.trust);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // The archive's key is handed on only when the feed was verified, which is what makes an
        // update installable.
        EXPECT_EQ(outcome.archive_key.has_value(), c.installable) << c.name;
        // Marks failures of trust alone. The keyless row with broken XML fails too, but nothing
        // was being verified there.
        EXPECT_EQ(outcome.verification_failed, c.result == CheckOutcome::Result::failed && c.trust.bundle_key)
            << c.name;
        if (!c.error.empty()) {
            // Fatal, as shown_error is called on the next line and must hold something to call.
            ASSERT_TRUE(outcome.shown_error) << c.name;
            EXPECT_EQ(outcome.shown_error(), c.error) << c.name;  // English, as the unit tests read
        }
        EXPECT_EQ(outcome.update.has_value(), c.result == CheckOutcome::Result::update_available)
            << c.name;
        // An offer that cannot be installed has to tell the user why.
        if (c.result == CheckOutcome::Result::update_available && !c.installable) {
            EXPECT_EQ(tavrel::messages::english(outcome.not_installable),
                      "This copy of the application was packed without an update key, so "
                      "updates can be offered but not installed.")
                << c.name;
        }
    }
    // The accepted feed of the keyed bundle left a record below the folder that the variable
    // names.
    EXPECT_TRUE(fs::exists(state.path() / "tavrel" / identifier / "trust"));
    ::unsetenv("XDG_STATE_HOME");
}

// Where a record's trust came from decides how it meets a bundle's key: its key or one it
// retired is judged by the record; a key it has never seen is a fresh install's; without a
// history (a record of the older form), any other key counts as retired.
TEST_F(Keys, ABundleKeyStandsToTheRecordByWhereItsTrustCameFrom)
{
    // The short names follow the rotations in the rows: a is rotated to b and b to c, while x
    // never takes part.
    const PublicKey a = first->public_key();
    const PublicKey b = second->public_key();
    const PublicKey c = third->public_key();
    const PublicKey x = stranger->public_key();
    using S = KeyStanding;
    // Each row gives one record and the standing expected for the four possible bundle keys.
    struct Row {
        const char* record;
        TrustRecord trust;
        S for_a, for_b, for_c, for_x;
    };
    // A record holds its current key, the sequence, the key it was seeded from, and the keys
    // retired since. For {b, 7, a, {a}}, b is current, a is retired, and c and x were never seen,
    // so they are new roots. After a reseeding the retired list is empty, so even a and b count as
    // new again. Without an origin, every key but the current one is history_unknown.
    const Row rows[] = {
        {"seeded from A", {a, 5, a, {}}, S::current, S::new_root, S::new_root, S::new_root},
        {"rotated A to B", {b, 7, a, {a}}, S::retired, S::current, S::new_root, S::new_root},
        {"rotated A to B to C", {c, 9, a, {a, b}}, S::retired, S::retired, S::current, S::new_root},
        {"reseeded from C after B", {c, 1, c, {}}, S::new_root, S::new_root, S::current, S::new_root},
        {"older form at B", {b, 7, std::nullopt, {}}, S::history_unknown, S::current,
         S::history_unknown, S::history_unknown},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(key_standing(row.trust, a), row.for_a) << row.record;
        EXPECT_EQ(key_standing(row.trust, b), row.for_b) << row.record;
        EXPECT_EQ(key_standing(row.trust, c), row.for_c) << row.record;
        EXPECT_EQ(key_standing(row.trust, x), row.for_x) << row.record;
    }
}

// The history lies beside the record and is read with it; a history of another key than the
// record's (an older copy moved the record on without writing it) counts as none, and so does a
// damaged one. The record's own file keeps the form that every version reads.
TEST_F(Keys, ARecordsHistoryIsWrittenBesideItAndReadOnlyForItsKey)
{
    tavrel::test::TempDir directory;
    const fs::path path = directory.path() / "tavrel" / identifier / "trust";
    // The history's path is derived from the record's, so the two always lie in the same folder.
    const fs::path history = trust_history_path(path);
    EXPECT_EQ(history, directory.path() / "tavrel" / identifier / "trust-history");
    // Trust seeded from first and rotated once to second, so first is both the origin and the only
    // retired key.
    const TrustRecord stored{second->public_key(), 7, first->public_key(), {first->public_key()}};
    std::string error;
    ASSERT_TRUE(store_trust_record(path, stored, error)) << error;
    std::ifstream record_file(path);
    // Just two lines: origin and retired keys must not appear here, since the strict reader treats
    // any further line as damage.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record_file), {}),
              "key=" + base64_text(second->public_key()) + "\nsequence=7\n");
    std::optional<TrustRecord> read = load_trust_record(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->key, stored.key);
    EXPECT_EQ(read->origin, stored.origin);
    EXPECT_EQ(read->retired, stored.retired);

    const std::string current = "current=" + base64_text(second->public_key()) + "\n";
    const std::string origin = "origin=" + base64_text(first->public_key()) + "\n";
    const std::string of_other_key = "current=" + base64_text(third->public_key()) + "\n" + origin;
    // In order: the history of another key, no origin, no current key, a retired key that is too
    // short, a repeated line, an unknown line, and no final line feed.
    for (const std::string& unusable : {of_other_key, current, origin, current + origin + "retired=AAAA\n",
                                        current + origin + origin, current + origin + "x=1\n",
                                        current + origin.substr(0, origin.size() - 1)}) {
        std::ofstream(history, std::ios::trunc) << unusable;
        read = load_trust_record(path, error);
        // A bad history does not spoil the record: key and sequence still load, and no error is
        // reported. Only origin and retired keys are dropped.
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(read->origin, std::nullopt) << unusable;
        EXPECT_TRUE(read->retired.empty()) << unusable;
    }
    fs::remove(history);
    read = load_trust_record(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->origin, std::nullopt) << "a record of the older form has no history";
}

// Stands for one user's machine on which copies of the application replace each other: the
// bundle's key changes from call to call while the record on disk stays.
class Reinstall : public Keys {
protected:
    tavrel::test::TempDir directory;
    // Initialised from `directory`, which must therefore be declared before it.
    fs::path record_path = directory.path() / "tavrel" / identifier / "trust";

    // Every bundle shares the one record path, as copies with the same identifier do.
    Installation bundle_with(const SecretKey& key) const { return {identifier, key.public_key(), record_path}; }
    // A feed as its publisher would sign it, with the default expiry. `signer` and the rotation
    // keys are only borrowed for the length of the call.
    std::string feed(std::uint64_t sequence, const SecretKey& signer,
                     std::vector<std::pair<const SecretKey*, const SecretKey*>> rotations = {}) const
    {
        FeedSpec spec;
        spec.sequence = sequence;
        spec.signer = &signer;
        spec.rotations = std::move(rotations);
        return signed_feed(spec);
    }
    // Reads from disk at every call, so tests see what was stored and not what an earlier call
    // returned. If nothing loads, the expectation fails and an empty record is returned so that
    // the test can go on.
    TrustRecord record() const
    {
        std::string error;
        std::optional<TrustRecord> read = load_trust_record(record_path, error);
        EXPECT_TRUE(read) << error;
        return read.value_or(TrustRecord{});
    }
};

// A copy packed with an unrelated key, put in place of one that trusted its own: its feeds are
// accepted, from a record seeded again from its key.
TEST_F(Reinstall, ACopyWithAKeyTheRecordNeverSawIsANewTrustRoot)
{
    // Seeds the record from first at sequence 9. This first trust replaces none, so it is not
    // reported as a new root.
    FeedAcceptance acceptance = accept_feed(feed(9, *first), bundle_with(*first), now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_FALSE(acceptance.new_trust_root);
    EXPECT_EQ(record().origin, first->public_key());

    // Its own feed starts at a lower sequence: the replaced copy's sequence does not hold it.
    acceptance = accept_feed(feed(1, *third), bundle_with(*third), now);
    // Sequence 1 after 9 would be a replay under the old trust; a new root starts its own count.
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_TRUE(acceptance.new_trust_root);
    EXPECT_EQ(acceptance.feed.current_key, third->public_key());
    const TrustRecord reseeded = record();
    // The record is replaced and not extended: new key, new sequence, new origin, and no retired
    // keys, because first was never rotated to third.
    EXPECT_EQ(reseeded.key, third->public_key());
    EXPECT_EQ(reseeded.sequence, 1u);
    EXPECT_EQ(reseeded.origin, third->public_key());
    EXPECT_TRUE(reseeded.retired.empty());

    // From then on it is the record's key, and the first copy's key is one it never saw.
    acceptance = accept_feed(feed(2, *third), bundle_with(*third), now);
    EXPECT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    // Reported only when the record is seeded again; with the record now at third, the same bundle
    // is an ordinary one.
    EXPECT_FALSE(acceptance.new_trust_root);
    EXPECT_EQ(key_standing(record(), first->public_key()), KeyStanding::new_root);

    // A feed the new key does not sign is refused as always, and the record stays.
    acceptance = accept_feed(feed(3, *stranger), bundle_with(*third), now);
    // third is the record's current key by now, so a stranger's signature gets no second chance as
    // a new root.
    EXPECT_FALSE(acceptance.feed.valid);
    EXPECT_EQ(record().sequence, 2u);
}

// After a rotation A to B, a copy carrying A put back is judged by the record: a feed signed by A
// alone (the stolen key) is refused, the publisher's feed accepted.
TEST_F(Reinstall, ACopyCarryingARetiredKeyIsJudgedByTheRecord)
{
    // One rotation from first to second, accepted by a bundle that carries first. This writes the
    // history on which the rest of the test depends.
    FeedAcceptance acceptance =
        accept_feed(feed(7, *second, {{first.get(), second.get()}}), bundle_with(*first), now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    TrustRecord rotated = record();
    EXPECT_EQ(rotated.key, second->public_key());
    EXPECT_EQ(rotated.origin, first->public_key());
    EXPECT_EQ(rotated.retired, std::vector<PublicKey>{first->public_key()});

    // Bundle, feed and signature agree with each other, and the sequence is higher than the
    // recorded 7. The refusal rests on the record alone, which lists first as retired.
    acceptance = accept_feed(feed(8, *first), bundle_with(*first), now);
    EXPECT_FALSE(acceptance.feed.valid);
    // A retired key must not count as a key never seen, or putting an old copy back would start
    // trust again from it.
    EXPECT_FALSE(acceptance.new_trust_root);
    EXPECT_EQ(acceptance.feed.error, "The update feed is not signed by a key this installation trusts.");
    // The retired key tries to lead on to a key of its own choosing; the record's key does not
    // appear in that chain, so the first rotation already fails.
    acceptance = accept_feed(feed(8, *stranger, {{first.get(), stranger.get()}}), bundle_with(*first), now);
    EXPECT_FALSE(acceptance.feed.valid);
    EXPECT_EQ(acceptance.feed.error,
              "key rotation 1 of the update feed is not signed by a key this installation trusts.");
    EXPECT_EQ(record().key, second->public_key());

    // The genuine chain carries on from the recorded second to third. It is accepted although the
    // bundle still holds first, so an old copy that is put back can go on updating.
    acceptance = accept_feed(feed(8, *third, {{first.get(), second.get()}, {second.get(), third.get()}}),
                             bundle_with(*first), now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    rotated = record();
    EXPECT_EQ(rotated.key, third->public_key());
    // Retired keys are kept oldest first, and the second rotation adds to the list without losing
    // the first entry.
    EXPECT_EQ(rotated.retired, (std::vector<PublicKey>{first->public_key(), second->public_key()}));
    EXPECT_EQ(key_standing(rotated, second->public_key()), KeyStanding::retired);
}

// A record of the older form knows no history: another key stays refused, as before. Once a feed
// shows that no rotation ever led to its key, it was seeded from that key, and its history is
// written from then on.
TEST_F(Reinstall, ARecordOfTheOlderFormLearnsItsHistoryOnlyFromItsOwnChain)
{
    fs::create_directories(record_path.parent_path());
    // Written by hand with two lines and no history beside it, as the older form is.
    std::ofstream(record_path) << "key=" << base64_text(second->public_key()) << "\nsequence=7\n";
    // In the first test of this fixture, such an unrelated key became a new root. Here the record
    // cannot tell unseen from retired, so it stays with its own key and refuses.
    FeedAcceptance acceptance = accept_feed(feed(8, *third), bundle_with(*third), now);
    EXPECT_FALSE(acceptance.feed.valid);
    EXPECT_EQ(acceptance.feed.error, "The update feed is not signed by a key this installation trusts.");

    // Its key was reached by a rotation: the key before it is unknown, so nothing is learnt.
    acceptance = accept_feed(feed(8, *second, {{first.get(), second.get()}}), bundle_with(*second), now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    // The feed shows that a rotation led to second, so second cannot be taken for the origin.
    // Nothing is guessed, and no history file appears.
    EXPECT_EQ(record().origin, std::nullopt);
    EXPECT_FALSE(fs::exists(trust_history_path(record_path)));

    // The other case: the record is at first, and no rotation in the feed below leads to first.
    std::ofstream(record_path, std::ios::trunc) << "key=" << base64_text(first->public_key()) << "\nsequence=7\n";
    acceptance = accept_feed(feed(8, *second, {{first.get(), second.get()}}), bundle_with(*first), now);
    ASSERT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    const TrustRecord learnt = record();
    EXPECT_EQ(learnt.key, second->public_key());
    // first begins the chain, so it is known to be the origin, and the rotation to second makes it
    // retired in the same step.
    EXPECT_EQ(learnt.origin, first->public_key());
    EXPECT_EQ(learnt.retired, std::vector<PublicKey>{first->public_key()});
    // With a history in place, a key outside it can be told from a retired one. What was refused
    // at the start of this test is now accepted as a new root, even with sequence 1.
    acceptance = accept_feed(feed(1, *stranger), bundle_with(*stranger), now);
    EXPECT_TRUE(acceptance.feed.valid) << acceptance.feed.error;
    EXPECT_TRUE(acceptance.new_trust_root);
}

// The check of a copy installed afresh drops the replaced copy's records and says so once.
TEST_F(Reinstall, AFeedCheckOfACopyInstalledAfreshForgetsTheReplacedCopysRecords)
{
    // A folder of its own and not the fixture's `directory`, as this check finds its files through
    // XDG_STATE_HOME.
    tavrel::test::TempDir state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const fs::path folder = state.path() / "tavrel" / identifier;
    fs::create_directories(folder);
    std::ofstream(folder / "trust") << "key=" << base64_text(first->public_key()) << "\nsequence=5\n";
    // The history must name the record's own key as current, or it would count as none and the new
    // key would be refused instead of starting afresh.
    std::ofstream(folder / "trust-history") << "current=" << base64_text(first->public_key())
                                            << "\norigin=" << base64_text(first->public_key()) << "\n";
    // Further files of the replaced copy. Their content plays no part; the test looks only at
    // which names are left.
    for (const char* name : {"failed-version", "skipped-version", "rollout", "channels"})
        std::ofstream(folder / name) << "x=1\n";

    using tavrel::update::FeedTrust;
    // A key that the prepared history does not list, neither as its origin nor as retired.
    const FeedTrust fresh{third->public_key(), {}, identifier, now};
    tavrel::update::CheckOutcome outcome = tavrel::update::outcome_of_download(
        feed(1, *third), tavrel::platform::UrlResponse{true, 200}, std::nullopt, "2.0", fresh);
    // The lower sequence, 1 against the recorded 5, causes no error, because trust starts again.
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.notice,
              "This copy of the application carries an update key that its trust record has never "
              "held, so it was installed afresh: update trust starts again from its key.");
    std::vector<std::string> left;
    // Directory iteration has no fixed order, hence the sort before the comparison.
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The failed and skipped versions and the rollout go with the old copy, while "channels"
    // stays. The two trust files are there because they were written anew for the new key.
    EXPECT_EQ(left, (std::vector<std::string>{"channels", "trust", "trust-history"}));

    // The same bundle with its next feed: the record already holds its key, so this is an ordinary
    // check without a notice.
    outcome = tavrel::update::outcome_of_download(feed(2, *third), tavrel::platform::UrlResponse{true, 200},
                                                  std::nullopt, "2.0", fresh);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.notice, "") << "said once, at the reseeding";
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace

namespace {

// A feed that could not be downloaded: the log's English sentence, and what the user reads
// (English here, as the unit tests read English), the URL session's detail kept as it came.
TEST(FailedDownloads, SayWhyInTheLogAndToTheUser)
{
    using tavrel::platform::UrlError;
    using tavrel::platform::UrlResponse;
    // A row sets either an error or a response, which are the two ways in which a download can end
    // without a body.
    struct Case {
        const char* name;
        std::optional<UrlError> error;
        std::optional<UrlResponse> response;
        const char* logged;
        const char* shown;
    };
    // The last two rows have no session error: a status of 404 is itself the reason, while 200
    // without data needs a sentence of its own. Only the status message names the address.
    const std::vector<Case> cases = {
        {"timed out", UrlError{"NSURLErrorDomain", -1001, "The request timed out. (after 30 s)"}, std::nullopt,
         "The update feed could not be downloaded: The request timed out. (after 30 s)",
         "The update feed could not be downloaded: The request timed out. (after 30 s)"},
        {"unknown code", UrlError{"NSURLErrorDomain", -1, "unknown error (odd)"}, std::nullopt,
         "The update feed could not be downloaded: unknown error (odd)",
         "The update feed could not be downloaded: unknown error (odd)"},
        // A code whose text is not the session's own: the text stands as it came.
        {"other text", UrlError{"NSURLErrorDomain", -1004, "Refused."}, std::nullopt,
         "The update feed could not be downloaded: Refused.",
         "The update feed could not be downloaded: Refused."},
        {"HTTP status", std::nullopt, UrlResponse{true, 404},
         "The update feed could not be downloaded: the server answered with HTTP status 404 for "
         "https://example.com/appcast.xml.",
         "The update feed could not be downloaded: the server answered with HTTP status 404 for "
         "https://example.com/appcast.xml."},
        {"no data", std::nullopt, UrlResponse{true, 200},
         "The update feed could not be downloaded: no data arrived.",
         "The update feed could not be downloaded: no data arrived."},
    };
    for (const Case& c : cases) {
        // The first argument is the missing body. The default FeedTrust carries no key, and the
        // address at the end is the one that the HTTP status message quotes.
        const tavrel::update::CheckOutcome outcome = tavrel::update::outcome_of_download(
            std::nullopt, c.response, c.error, "1.0", tavrel::update::FeedTrust{}, std::nullopt,
            "https://example.com/appcast.xml");
        EXPECT_EQ(outcome.error, c.logged) << c.name;
        // Fatal, because the next line calls it.
        ASSERT_TRUE(outcome.shown_error) << c.name;
        EXPECT_EQ(outcome.shown_error(), c.shown) << c.name;
    }
}

// The URL session's own texts read in German; its detail, and a text that is not its own for
// the code, stay as they came.
TEST(FailedDownloads, SayTheSessionsTextsInTheUsersLanguage)
{
    using tavrel::platform::UrlError;
    // Pairs an error with the text expected for a German reader; the domain and code remain part
    // of the input because the code decides which text counts as the session's own.
    struct Case {
        UrlError error;
        const char* german;
    };
    // Only the words before the bracket are translated; the detail inside may come from another
    // library and is kept. In the last row "bad URL" belongs to code -1000 and not to -1007, so it
    // is left as it came, although a German wording exists for it.
    const std::vector<Case> cases = {
        {{"NSURLErrorDomain", -1, "unknown error (odd)"}, "unbekannter Fehler (odd)"},
        {{"NSURLErrorDomain", -1000, "bad URL (Malformed input to a URL function)"},
         "ungültige URL (Malformed input to a URL function)"},
        {{"NSURLErrorDomain", -1002, "unsupported URL (Protocol \"gopher\" not supported)"},
         "nicht unterstützte URL (Protocol \"gopher\" not supported)"},
        {{"NSURLErrorDomain", -1007, "too many HTTP redirects (Number of redirects hit maximum amount)"},
         "zu viele HTTP-Weiterleitungen (Number of redirects hit maximum amount)"},
        {{"NSURLErrorDomain", -1103, "resource exceeds maximum size (more than 10 bytes)"},
         "die Ressource überschreitet die Höchstgröße (more than 10 bytes)"},
        {{"NSURLErrorDomain", -1007, "bad URL"}, "bad URL"},  // not the text of its code
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::update::url_error_as_shown(c.error, tavrel::messages::Language::de), c.german)
            << c.error.description;
}

}  // namespace
