/*
 * Tests the check of an update reply: inspectUpdateManifest takes the reply body, the running
 * build number and a Base64 public key, and returns an UpdateCheck holding a type, a message for
 * the user and, when the reply passes, the parsed manifest. The fixture owns one ManifestSigner
 * whose public key every inspect call passes, so envelopes built by that signer get past the
 * signature and each test can damage one layer: size, JSON envelope, signature text, payload
 * object, single fields or release notes. Each layer refuses with its own message, so comparing
 * messages shows which layer stopped a reply. The last test changes a valid reply at random and
 * demands that any manifest still produced is the signed one.
 */
#include "tests/update/update_test_support.h"
#include "update/update_session.h"

#include <gtest/gtest.h>
#include <random>

namespace kestrun::ui {
namespace {

using test::ManifestSigner;
using test::PayloadFields;

// The expected manifest takes its archive_size from kArchive.size(), 16 bytes here, so the payload
// built from it must carry the same count.
const std::string kArchive = "PK archive bytes";

// One message per layer a reply can fail at; tests compare them exactly, so a case landing on the
// wrong layer fails even when it is rejected.
const char* const kSize = "Ответ об обновлении пуст или превышает допустимый размер.";
const char* const kEnvelope = "Сервер вернул повреждённое описание обновления.";
const char* const kFormat = "Подпись обновления имеет неверный формат.";
const char* const kSignature = "Подпись обновления не прошла проверку. Загрузка заблокирована.";
const char* const kPayload = "Подписанное описание обновления повреждено.";
const char* const kFields = "Подписанное описание содержит неподходящие параметры Windows-обновления.";
const char* const kNotes = "Список изменений обновления повреждён.";

// Holds a single signer for the whole test, so its key both signs the envelopes and serves as the
// key inspect checks them with.
class ManifestTest : public ::testing::Test {
protected:
    // current defaults to 86, one below the build 87 that every payload here declares, so a valid
    // reply comes back as Newer unless a test passes another build.
    UpdateCheck inspect(const QByteArray& body, qint64 current = 86) const
    {
        return inspectUpdateManifest(body, current, m_signer.publicKeyBase64());
    }
    // Signs the serialized fields with the fixture key and inspects the envelope, so only the
    // field rules can refuse the reply.
    UpdateCheck inspectPayload(const PayloadFields& fields) const { return inspect(m_signer.envelope(fields.text())); }
    // The valid envelope with its signature text replaced.
    QByteArray withSignatureText(const QByteArray& payload, const QByteArray& signatureText) const
    {
        // Builds the envelope by hand so the signature can be any text while the payload stays
        // encoded as unpadded URL-safe Base64; the text goes in raw, so a case can put JSON
        // escapes such as \n inside it.
        return "{\"signature\":\"" + signatureText + "\",\"signed_payload\":\""
            + payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "\"}";
    }
    QByteArray signatureText(const QByteArray& payload, QByteArray::Base64Options options) const
    {
        // Raw signature bytes from the fixture key, encoded with the given options, so tests can
        // compare padded and unpadded text of one signature.
        return m_signer.sign(payload).toBase64(options);
    }

    ManifestSigner m_signer;
};

// Concatenates count copies of unit; for a two-byte UTF-8 letter such as "в" the string holds
// twice as many bytes as count.
std::string repeated(const char* unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Build 87 is checked from builds 86, 87 and 90: only a strictly lower current build gets Newer,
// an equal one is NotNewer, and the manifest is returned in every case.
TEST_F(ManifestTest, ABuildIsOfferedOnlyWhenNewer)
{
    struct Case {
        qint64 current;
        int type;
        const char* message;
    };
    for (const Case c : { Case { 86, UpdateCheck::Newer, "Есть новая версия 0.3.0." },
             Case { 87, UpdateCheck::NotNewer, "Стоит последняя версия." },
             Case { 90, UpdateCheck::NotNewer, "Стоит последняя версия." } }) {
        // 64 uppercase hex digits; the expected manifest holds them in lowercase, so the check
        // stores the hash in lowercase.
        const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
        const UpdateCheck check = inspect(
            m_signer.envelope(PayloadFields(87, kArchive).set("sha256", "\"" + upper + "\"").text()), c.current);
        EXPECT_EQ(check.type, c.type) << c.current;
        EXPECT_EQ(check.message, c.message) << c.current;
        ASSERT_TRUE(check.manifest.has_value()) << c.current;
        const UpdateManifest expected { "windows", "0.3.0", 87,
            "https://api.kestrun.app/releases/Kestrun-87-Windows.zip",
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
            static_cast<std::int64_t>(kArchive.size()), { "Быстрее проверка IPA", "Новый экран обновления" },
            "10.0.17763", 1767225600 };
        EXPECT_EQ(*check.manifest, expected);
    }
}

// A signature that is missing, null or empty means nothing is offered, whatever else the object
// holds, and this is NotOffered rather than Rejected.
TEST_F(ManifestTest, AnUnsignedReplyOffersNothing)
{
    for (const char* body : { "{}", "{\"signature\":null,\"signed_payload\":\"e30\"}",
             "{\"signature\":\"\",\"signed_payload\":17}", "{\"signature\":\"\"}", "{\"other\":[1,2]}" }) {
        const UpdateCheck check = inspect(body);
        EXPECT_EQ(check.type, UpdateCheck::NotOffered) << body;
        EXPECT_EQ(check.message, "Обновлений пока нет.") << body;
        EXPECT_FALSE(check.manifest) << body;
    }
}

TEST_F(ManifestTest, TheEnvelopeMustBeAnObjectWithTwoTexts)
{
    const QByteArray valid = m_signer.envelope(PayloadFields(87, kArchive).text());
    // Pads the valid envelope with spaces after its opening brace up to exactly 262144 bytes; that
    // size is still inspected, while one byte more is refused with kSize.
    QByteArray largest = valid;
    largest.insert(1, QByteArray(262144 - valid.size(), ' '));
    ASSERT_EQ(largest.size(), 262144);
    EXPECT_EQ(inspect(largest).type, UpdateCheck::Newer) << "the largest reply is inspected";

    // 5000 nested arrays must end as an envelope error like any other malformed JSON.
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    struct Case {
        QByteArray body;
        const char* message;
    };
    // An empty body fails on size; anything that is not a complete JSON object fails as an
    // envelope; a signature that is not a string, or a payload that is missing or null beside a
    // non-empty signature, fails as format.
    const Case cases[] = {
        { "", kSize },
        { largest + " ", kSize },
        { "not json", kEnvelope },
        { "[1,2]", kEnvelope },
        { "\"text\"", kEnvelope },
        { deep, kEnvelope },
        { valid.left(valid.size() - 1), kEnvelope },
        { "{\"signature\":12,\"signed_payload\":\"e30\"}", kFormat },
        { "{\"signature\":[\"AAAA\"],\"signed_payload\":\"e30\"}", kFormat },
        { "{\"signature\":\"AAAA\"}", kFormat },
        { "{\"signature\":\"AAAA\",\"signed_payload\":null}", kFormat },
    };
    for (const Case& c : cases) {
        const UpdateCheck check = inspect(c.body);
        EXPECT_EQ(check.type, UpdateCheck::Rejected) << c.body.left(80).toStdString();
        EXPECT_EQ(check.message, c.message) << c.body.left(80).toStdString();
        EXPECT_FALSE(check.manifest);
    }
}

// The signature covers the exact payload bytes, under the one key, and only
// canonical Base64 reaches the verifier.
TEST_F(ManifestTest, OnlyTheExactSignedBytesPass)
{
    const QByteArray payload = PayloadFields(87, kArchive).text();
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    // A 64-byte signature is 86 characters unpadded, and the padded form adds "==" to reach 88;
    // both forms must verify.
    const QByteArray unpadded = signatureText(payload, urlSafe);
    const QByteArray padded = signatureText(payload, QByteArray::Base64UrlEncoding);
    ASSERT_EQ(padded, unpadded + "==");
    EXPECT_EQ(inspect(withSignatureText(payload, unpadded)).type, UpdateCheck::Newer);
    EXPECT_EQ(inspect(withSignatureText(payload, padded)).type, UpdateCheck::Newer);

    // The last character of 64 bytes carries 2 bits and 4 unused ones.
    static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QByteArray strayBits = unpadded;
    // In canonical text the last character's four unused bits are zero, so its alphabet index is
    // 0, 16, 32 or 48; adding one stays inside the alphabet and sets only an unused bit.
    strayBits.back() = alphabet.at(alphabet.indexOf(unpadded.back()) + 1);

    // A signature whose URL-safe text uses "-" or "_", to be written in the
    // standard alphabet.
    QByteArray otherPayload;
    QByteArray otherSignature;
    // Tries padding values 0, 1, 2 and so on until the URL-safe signature holds "-" or "_", since
    // only then does rewriting it in the standard alphabet change the text.
    for (int i = 0; otherSignature.isEmpty() || !(otherSignature.contains('-') || otherSignature.contains('_')); ++i) {
        otherPayload = PayloadFields(87, kArchive).set("padding", std::to_string(i)).text();
        otherSignature = signatureText(otherPayload, urlSafe);
    }
    QByteArray standardAlphabet = otherSignature;
    standardAlphabet.replace('-', '+').replace('_', '/');

    QByteArray reordered = payload;
    reordered.replace(
        "\"manifest_version\":1,\"platform\":\"windows\"", "\"platform\":\"windows\",\"manifest_version\":1");
    // Guards that the key pair was found and swapped, so the reordered case really differs in
    // bytes while holding the same JSON values.
    ASSERT_NE(reordered, payload);
    QByteArray withSpace = payload;
    withSpace.insert(1, ' ');

    // S + L: the same point equation holds for it, but S must stay below L.
    static const unsigned char groupOrder[32] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
        0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
    // Adds groupOrder to the second 32-byte half of the signature as little-endian numbers,
    // carrying each byte's overflow into the next; the final carry is dropped.
    QByteArray malleable = m_signer.sign(payload);
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(malleable[32 + i]) + groupOrder[i] + carry;
        malleable[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }

    // A second signer with a key of its own, for signatures the fixture key must not accept.
    ManifestSigner stranger;
    struct Case {
        const char* name;
        QByteArray body;
    };
    // Every case, including malformed Base64 such as extra padding, blanks, 84 characters (63
    // bytes) or 65 bytes, must end at the signature message rather than at the format one.
    const Case cases[] = {
        { "signed by another key", stranger.envelope(payload) },
        { "S above the group order", withSignatureText(payload, malleable.toBase64(urlSafe)) },
        { "keys reordered", withSignatureText(reordered, unpadded) },
        { "one space more", withSignatureText(withSpace, unpadded) },
        { "one byte changed", withSignatureText(QByteArray(payload).replace("0.3.0", "0.3.1"), unpadded) },
        { "the standard alphabet", withSignatureText(otherPayload, standardAlphabet) },
        { "one padding character", withSignatureText(payload, unpadded + "=") },
        { "three padding characters", withSignatureText(payload, unpadded + "A===") },
        { "a line break", withSignatureText(payload, unpadded.left(40) + "\\n" + unpadded.mid(40)) },
        { "a blank", withSignatureText(payload, unpadded.left(40) + " " + unpadded.mid(40)) },
        { "stray bits in the last character", withSignatureText(payload, strayBits) },
        { "a signature cut short", withSignatureText(payload, unpadded.left(84)) },
        { "a signature of 65 bytes",
            withSignatureText(payload, QByteArray(m_signer.sign(payload)).append('x').toBase64(urlSafe)) },
        { "a non-ASCII letter", withSignatureText(payload, unpadded.left(85) + "\xc3\xa9") },
        { "an empty payload", "{\"signature\":\"" + unpadded + "\",\"signed_payload\":\"\"}" },
    };
    for (const Case& c : cases) {
        const UpdateCheck check = inspect(c.body);
        EXPECT_EQ(check.type, UpdateCheck::Rejected) << c.name;
        EXPECT_EQ(check.message, kSignature) << c.name;
    }

    const QByteArray body = m_signer.envelope(payload);
    // Another signer's key, a key missing two characters, its padding turned into a letter, a
    // three-byte key and an empty key must all fail verification.
    for (const QByteArray& key : { stranger.publicKeyBase64(), m_signer.publicKeyBase64().chopped(2),
             QByteArray(m_signer.publicKeyBase64()).replace('=', 'A'), QByteArray("AAAA"), QByteArray() }) {
        EXPECT_EQ(inspectUpdateManifest(body, 86, key).message, kSignature) << key.toStdString();
    }
    // Dropping one trailing character removes only the padding, so the key still decodes and
    // verifies.
    EXPECT_EQ(inspectUpdateManifest(body, 86, m_signer.publicKeyBase64().chopped(1)).type, UpdateCheck::Newer)
        << "the key may also be written without its padding";
}

// These payloads are properly signed, so they get past the signature and fail only when parsed as
// a JSON object.
TEST_F(ManifestTest, TheSignedPayloadMustBeAnObject)
{
    for (const QByteArray& payload : { QByteArray("[1]"), QByteArray("{\"a\":"), QByteArray("17") }) {
        const UpdateCheck check = inspect(m_signer.envelope(payload));
        EXPECT_EQ(check.message, kPayload) << payload.toStdString();
        EXPECT_FALSE(check.manifest);
    }
}

// Each case changes or removes one key of an otherwise valid payload; an accepted case needs only
// to avoid Rejected, and a refused one must report kFields.
TEST_F(ManifestTest, EveryFieldKeepsItsRule)
{
    const std::string hex63 = repeated("a", 63);
    struct Case {
        const char* key;
        std::string value; // raw JSON; empty leaves the key out
        bool accepted;
    };
    // Among the bounds: latest_version allows 64 copies of "в" but not 65 and refuses control
    // characters, build must be a positive integer no larger than 9223372036854775807,
    // archive_size runs from 1 to 1073741824, and download_url accepts only the one https host and
    // port 443 with a path ending in .zip.
    const Case cases[] = {
        { "manifest_version", "1.0", true },
        { "manifest_version", "2", false },
        { "manifest_version", "\"1\"", false },
        { "manifest_version", "", false },
        { "platform", "\"Windows\"", false },
        { "platform", "\"windows \"", false },
        { "platform", "null", false },
        { "latest_version", test::jsonString(repeated("в", 64)), true },
        { "latest_version", test::jsonString(repeated("в", 65)), false },
        { "latest_version", "\"0.3 beta 2\"", true },
        { "latest_version", "\"0.3\\t2\"", false },
        { "latest_version", "\"0.3\\n\"", false },
        { "latest_version", "\"0.3\\u0085\"", false },
        { "latest_version", "\"0.3\\u007f\"", false },
        { "latest_version", "\"\"", false },
        { "latest_version", "3", false },
        { "sha256", "\"" + hex63 + "\"", false },
        { "sha256", "\"" + hex63 + "g\"", false },
        { "sha256", "\"" + repeated("a", 65) + "\"", false },
        { "minimum_system_version", "\"10\"", true },
        { "minimum_system_version", "\"10.0\"", true },
        { "minimum_system_version", "\"10.0.19041\"", true },
        { "minimum_system_version", "\"10.0.19041.1\"", false },
        { "minimum_system_version", "\"v10\"", false },
        { "minimum_system_version", "\"10.\"", false },
        { "minimum_system_version", "\"\"", false },
        { "build", "0", false },
        { "build", "-87", false },
        { "build", "87.5", false },
        { "build", "\"87\"", false },
        { "build", "9223372036854775807", true },
        { "build", "9223372036854775808", false },
        { "build", "1e300", false },
        { "archive_size", "1073741824", true },
        { "archive_size", "1073741825", false },
        { "archive_size", "0", false },
        { "published_at", "0", false },
        { "published_at", "", false },
        { "download_url", "\"https://api.kestrun.app:443/r/Kestrun.zip\"", true },
        { "download_url", "\"https://API.Kestrun.app/r/Kestrun.ZIP\"", true },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun.zip?token=abc#\"", false },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun.zip?token=abc\"", true },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun%2Ezip\"", true },
        { "download_url", "\"https://api.kestrun.app:8443/r/Kestrun.zip\"", false },
        { "download_url", "\"http://api.kestrun.app/r/Kestrun.zip\"", false },
        { "download_url", "\"https://kestrun.app/r/Kestrun.zip\"", false },
        { "download_url", "\"https://api.kestrun.app.evil.example/r/Kestrun.zip\"", false },
        { "download_url", "\"https://user@api.kestrun.app/r/Kestrun.zip\"", false },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun.zip#top\"", false },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun.zip.exe\"", false },
        { "download_url", "\"https://api.kestrun.app/r/Kestrun zip\"", false },
        { "download_url", "\"https://api.kestrun.app/r/%zz.zip\"", false },
        { "download_url", test::jsonString("https://api.kestrun.app/" + repeated("a", 2044) + ".zip"), false },
    };
    for (const Case& c : cases) {
        const UpdateCheck check = inspectPayload(PayloadFields(87, kArchive).set(c.key, c.value));
        // The value is cut to 80 characters in failure output, since the longest cases run past
        // 2000.
        const std::string name = std::string(c.key) + " = " + c.value.substr(0, 80);
        if (c.accepted) {
            EXPECT_NE(check.type, UpdateCheck::Rejected) << name << ": " << check.message;
        } else {
            EXPECT_EQ(check.type, UpdateCheck::Rejected) << name;
            EXPECT_EQ(check.message, kFields) << name;
        }
    }
}

TEST_F(ManifestTest, ReleaseNotesAreBounded)
{
    // Builds a JSON array of 64 "n" entries; sixtyFive is taken before the closing bracket so it
    // holds one entry more.
    std::string sixtyFour = "[";
    for (int i = 0; i < 64; ++i)
        sixtyFour += std::string(i ? "," : "") + "\"n\"";
    const std::string sixtyFive = sixtyFour + ",\"n\"]";
    sixtyFour += "]";
    struct Case {
        std::string notes;
        bool accepted;
    };
    // Up to 64 notes are allowed, each up to 2000 copies of "я", empty strings and escaped control
    // characters included; a missing key, non-string entries or anything but an array fails with
    // kNotes.
    const Case cases[] = {
        { "[]", true },
        { sixtyFour, true },
        { "[" + test::jsonString(repeated("я", 2000)) + ",\"\"]", true },
        { "[\"строка\\u0001с управляющим знаком\\n\"]", true },
        { "", false },
        { sixtyFive, false },
        { "[" + test::jsonString(repeated("я", 2001)) + "]", false },
        { "[\"a\",3]", false },
        { "{\"a\":\"b\"}", false },
        { "\"one note\"", false },
    };
    for (const Case& c : cases) {
        const UpdateCheck check = inspectPayload(PayloadFields(87, kArchive).set("release_notes", c.notes));
        if (c.accepted) {
            EXPECT_EQ(check.type, UpdateCheck::Newer) << c.notes.substr(0, 60) << ": " << check.message;
        } else {
            EXPECT_EQ(check.message, kNotes) << c.notes.substr(0, 60);
        }
    }
    // Notes keep the order the payload gives them, with no sorting.
    const UpdateCheck kept
        = inspectPayload(PayloadFields(87, kArchive).set("release_notes", "[\"третий\",\"первый\",\"второй\"]"));
    ASSERT_TRUE(kept.manifest);
    EXPECT_EQ(kept.manifest->release_notes, (std::vector<std::string> { "третий", "первый", "второй" }));
}

// Whatever a hostile server does to a signed reply, the only manifest that
// can come out of it is the one that was signed.
TEST_F(ManifestTest, DamagedRepliesNeverYieldAnotherManifest)
{
    const QByteArray body = m_signer.envelope(PayloadFields(87, kArchive).text());
    const UpdateCheck original = inspect(body);
    ASSERT_TRUE(original.manifest);
    // A fixed seed makes all 3000 rounds the same on each run, so a failure can be reproduced.
    std::mt19937 random(20260101);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = body;
        // Each round makes one to four edits, each overwriting, deleting or inserting one random
        // byte at a random position.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size()));
            switch (random() % 3) {
            case 0:
                damaged[at] = static_cast<char>(random());
                break;
            case 1:
                damaged.remove(at, 1);
                break;
            default:
                damaged.insert(at, static_cast<char>(random()));
                break;
            }
        }
        const UpdateCheck check = inspect(damaged);
        // A damaged reply may still pass when the edit leaves the signed bytes intact, but then
        // the manifest must equal the original; without a manifest the reply must not be Newer.
        if (check.manifest)
            ASSERT_EQ(*check.manifest, *original.manifest) << damaged.toStdString();
        else
            ASSERT_NE(check.type, UpdateCheck::Newer);
    }
}

} // namespace
} // namespace kestrun::ui
