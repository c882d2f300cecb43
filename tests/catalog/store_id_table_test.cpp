// The embedded bundle-identifier table that completes the Store IDs of
// offloaded apps: its format is what the textual look-up relies on.

#include "device/device_apps.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace kestrun {
namespace {

// Reads the whole embedded resource; a failed open is recorded as a test failure and the test
// carries on with what readAll returns, which for an unopened QFile is empty.
QByteArray table()
{
    QFile file(QStringLiteral(":/brand/StoreIDCatalog.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(StoreIdTable, OneMemberPerLineInByteOrder)
{
    const QByteArray bytes = table();
    // The file must open with "{\n" and close with "\n}\n"; mid(2, size - 5) then strips those two
    // and three bytes so only the member lines remain.
    ASSERT_TRUE(bytes.startsWith("{\n") && bytes.endsWith("\n}\n"));
    const QList<QByteArray> lines = bytes.mid(2, bytes.size() - 5).split('\n');
    static const QRegularExpression member(QStringLiteral(R"re(^  "([A-Za-z0-9.-]+)": ([1-9][0-9]*)(,?)$)re"));
    QByteArray previous;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = member.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        // Group 3 is the optional trailing comma: every line but the last must carry one, and the
        // last must not.
        EXPECT_EQ(match.captured(3).isEmpty(), i == lines.size() - 1) << lines[i].toStdString();
        const QByteArray key = match.captured(1).toUtf8();
        // Keys must rise strictly in byte order, so a repeated key fails here as well.
        EXPECT_LT(previous, key) << key.toStdString();
        previous = key;
    }
    EXPECT_GE(lines.size(), 100);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // A JSON object keeps one member per key, so an equal count confirms that the textual lines
    // and the parsed object agree.
    EXPECT_EQ(document.object().size(), lines.size());
}

TEST(StoreIdTable, CompletesOffloadedAppsOfEveryKind)
{
    const std::string text = table().toStdString();
    EXPECT_EQ(storeIdentifierFromCatalog(text, "ai.suno.ios"), 6480136315);
    EXPECT_EQ(storeIdentifierFromCatalog(text, "ai.polycam.polycam"), 1532482376);
    EXPECT_EQ(storeIdentifierFromCatalog(text, "ph.telegra.Telegraph"), 686449807);
    // An upper-case query still finds its row, and an unknown one yields 0.
    EXPECT_EQ(storeIdentifierFromCatalog(text, "COM.OPENAI.CHAT"), 6448311069);
    EXPECT_EQ(storeIdentifierFromCatalog(text, "com.example.unknown"), 0);
    // Each record comes back with storeId filled from the table text, in input order.
    const std::vector<DeviceAppRecord> offloaded = cloudApps(
        { { "com.burbn.instagram", "Instagram", "1", true, 0 }, { "ru.kinopoisk", "Кинопоиск", "1", true, 0 } }, text);
    ASSERT_EQ(offloaded.size(), 2u);
    EXPECT_EQ(offloaded[0].storeId, 389801252);
    EXPECT_EQ(offloaded[1].storeId, 477718890);
}

} // namespace
} // namespace kestrun
