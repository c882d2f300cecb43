/*
 * Adapts the program's IPA-check reply reader to the tests' verdict type. readIpaReply turns a
 * test expectation into the reader's platform target, runs the reader on the reply and exit code,
 * and copies the result across field by field. hasUniqueObjectKeys forwards to the program's own
 * JSON structure check.
 */
#include "tests/tools/inspector/ipa_reply_rules.h"

#include "platform/json_structure.h"
#include "prepare/ipa_identity.h"

namespace kestrun::test {

bool hasUniqueObjectKeys(const QByteArray& json)
{
    return ui::detail::jsonHasUniqueObjectKeys(json);
}

IpaReplyVerdict readIpaReply(const QByteArray& reply, int exitCode, const IpaReplyExpectation& expectation)
{
    ui::IpaPlatformExpectation target;
    target.platform = expectation.appleTv ? 1 : 0;
    target.platformRequested = expectation.platformRequested;
    const ui::IpaInspectionResult result
        = ui::parseIpaInspectionReply(reply, exitCode, expectation.storeId, expectation.bundleId, QString(), target);
    IpaReplyVerdict verdict;
    verdict.confirmed = result.ok;
    // A malformed reply is the only outcome without a code.
    verdict.acceptedSchema = result.ok || !result.errorCode.isEmpty();
    verdict.errorCode = result.errorCode;
    verdict.storeId = result.storeId;
    verdict.bundleId = result.bundleId;
    verdict.sha256 = result.sha256;
    verdict.ipaSize = result.ipaSize;
    verdict.appleId = result.appleId;
    // A platform is named only on a confirmation from a check that was given one: "tvos" when
    // appleTv is set, otherwise "ios".
    if (result.ok && (expectation.appleTv || expectation.platformRequested))
        verdict.platform = expectation.appleTv ? QStringLiteral("tvos") : QStringLiteral("ios");
    verdict.minimumOs = result.minimumOs;
    return verdict;
}

} // namespace kestrun::test
