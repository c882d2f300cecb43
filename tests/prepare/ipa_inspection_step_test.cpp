#include "platform/files.h"
#include "platform/sha256.h"
#include "prepare/ipa_cache.h"
#include "tests/prepare/preparation_fixture.h"

#include <QTest>
#include <filesystem>

namespace kestrun::test {
namespace {

using ui::IpaPreparationRequest;

const QString kInspecting = QStringLiteral("Проверяю приложение и целостность скачанного IPA…");

// A session whose inspector is the fake tool, scripted per test.
class InspectionStep : public PreparationTest {
protected:
    InspectionStep()
        : m_inspector(m_tools.install("kestrun-ipa-inspect"))
        , m_source(sourceIpa(m_recipe))
    {
    }

    IpaPreparationRequest fakeInspected() const
    {
        IpaPreparationRequest asked = request(m_recipe);
        asked.inspectorPath = QString::fromStdString(m_inspector);
        return asked;
    }

    // The download succeeds; the inspector plays the given sections.
    void inspectorPlays(const std::string& sections)
    {
        m_tools.setScenario("[ipatool download]\ncopy " + m_source + " ${after --output}\n" + sections);
    }

    // What the real inspector would confirm for the downloaded IPA.
    std::string confirmation(const std::string& platformKeys = {}) const
    {
        return "{\"schema_version\":1,\"success\":true,\"store_id\":\"" + std::to_string(m_recipe.itemId)
            + "\",\"bundle_id\":\"" + m_recipe.bundleId + "\",\"ipa_sha256\":\"" + sha256FileHex(m_source)
            + "\",\"ipa_size\":\"" + std::to_string(std::filesystem::file_size(m_source)) + "\"" + platformKeys + "}";
    }

    const IpaRecipe m_recipe;
    const std::string m_inspector;
    const std::string m_source;
};

TEST_F(InspectionStep, TheRealInspectorRefusesAnotherApp)
{
    IpaPreparationRequest asked = request(m_recipe);
    asked.bundleId = QStringLiteral("com.example.other");
    downloads(m_source);
    prepare(asked);
    EXPECT_FALSE(m_events.prepared);
    EXPECT_EQ(m_events.failure,
        QStringLiteral("Скачанный IPA не соответствует выбранному приложению. (код: bundle_mismatch)"));
    EXPECT_TRUE(preparationFolders().empty());
}

TEST_F(InspectionStep, AFileSwappedAfterItWasLockedIsRefused)
{
    // POSIX has no share modes: another program can still put a file of its
    // own in the place of the locked one. The inspector then measures
    // another size than the one the session locked, and the IPA is refused.
    // (On Windows the lock makes the swap itself fail.)
    downloads(m_source);
    IpaRecipe longer = m_recipe;
    longer.appleId = "a-much-longer-buyer-name@example.com";
    const std::string swapped = sourceIpa(longer, "swapped.ipa");
    ASSERT_NE(std::filesystem::file_size(swapped), std::filesystem::file_size(m_source));
    bool replaced = false;
    QObject::connect(&m_session, &ui::IpaPreparationSession::stageChanged, &m_session, [&](const QString& stage) {
        if (stage == kInspecting) {
            std::error_code error;
            std::filesystem::rename(swapped, downloadedPath(), error);
            replaced = !error;
        }
    });
    prepare(request(m_recipe));
#ifdef _WIN32
    EXPECT_FALSE(replaced);
#else
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(m_events.prepared);
    EXPECT_EQ(m_events.failure, QStringLiteral("Размер проверенного IPA не совпадает с сохранённым файлом."));
#endif
}

TEST_F(InspectionStep, NeverInspectsAMissingOrEmptyFile)
{
    for (const std::string& download : { std::string("exit 0\n"), std::string("write ${after --output}\n") }) {
        resetEvents();
        m_tools.setScenario("[ipatool download]\n" + download + "[kestrun-ipa-inspect]\nout {}\n");
        prepare(fakeInspected());
        EXPECT_EQ(m_events.failure,
            QStringLiteral("Скачанный IPA отсутствует, пуст или занят для изменения. "
                           "Подготовьте приложение заново."));
        EXPECT_FALSE(m_events.stages().contains(kInspecting));
    }
    EXPECT_TRUE(callsOf("kestrun-ipa-inspect").empty());
}

TEST_F(InspectionStep, NamesThePlatformOnlyWhenItCanBeChecked)
{
    const struct {
        const char* what;
        int platform;
        QString osVersion;
        std::vector<std::string> tail;
    } cases[] = {
        { "iPhone, version unknown", 0, {}, {} },
        { "iPhone 17.4", 0, QStringLiteral("17.4"), { "--platform", "ios" } },
        { "Apple TV", 1, QStringLiteral("17.4"), { "--platform", "tvos" } },
        { "Apple TV, version unknown", 1, {}, { "--platform", "tvos" } },
    };
    for (const auto& c : cases) {
        std::filesystem::remove(m_tools.logPath());
        resetEvents();
        inspectorPlays(
            "[kestrun-ipa-inspect]\nout {\"schema_version\":1,\"success\":false,\"error_code\":\"open\"}\nexit 1\n");
        IpaPreparationRequest asked = fakeInspected();
        asked.platform = c.platform;
        asked.externalVersionId = c.platform == 1 ? QStringLiteral("891719779") : QString();
        asked.deviceOsVersion = c.osVersion;
        prepare(asked);
        const std::vector<FakeCall> calls = callsOf("kestrun-ipa-inspect");
        ASSERT_EQ(calls.size(), 1u) << c.what;
        std::vector<std::string> expected { "--ipa", downloadedPath(), "--store-id", std::to_string(m_recipe.itemId),
            "--bundle-id", m_recipe.bundleId };
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(calls[0].arguments, expected) << c.what;
        EXPECT_EQ(m_events.failure, QStringLiteral("Не удалось открыть скачанный IPA для проверки. (код: open)"));
    }
}

TEST_F(InspectionStep, AsksAnOlderInspectorOnceMoreWithoutThePlatform)
{
    inspectorPlays("[kestrun-ipa-inspect] calls=1\n"
                   "out {\"schema_version\":1,\"success\":false,\"error_code\":\"arguments\"}\nexit 2\n"
                   "[kestrun-ipa-inspect]\nout "
        + confirmation() + "\\n\n");
    IpaPreparationRequest asked = fakeInspected();
    asked.deviceOsVersion = QStringLiteral("17.4");
    prepare(asked);
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    const std::vector<FakeCall> calls = callsOf("kestrun-ipa-inspect");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments.back(), "ios");
    EXPECT_EQ(calls[1].arguments.back(), m_recipe.bundleId);

    // An Apple TV check cannot do without its platform: no second run.
    std::filesystem::remove(m_tools.logPath());
    resetEvents();
    asked.platform = 1;
    asked.externalVersionId = QStringLiteral("891719779");
    prepare(asked);
    EXPECT_EQ(callsOf("kestrun-ipa-inspect").size(), 1u);
    EXPECT_EQ(m_events.failure,
        QStringLiteral("Проверка IPA в папке программы устарела и не умеет проверять приложения для Apple TV. "
                       "Обновите «Кеструн». (код: arguments)"));
}

TEST_F(InspectionStep, StopsAnInspectorThatSaysTooMuch)
{
    inspectorPlays("[kestrun-ipa-inspect]\nrepeat 16385 out x\n");
    prepare(fakeInspected());
    EXPECT_EQ(m_events.failure, QStringLiteral("Инспектор вернул слишком большой ответ."));

    resetEvents();
    inspectorPlays("[kestrun-ipa-inspect]\nrepeat 16384 out x\n");
    prepare(fakeInspected());
    EXPECT_EQ(m_events.failure, QStringLiteral("Инспектор не подтвердил свойства скачанного IPA."));
}

TEST_F(InspectionStep, ACrashedInspectorEndsThePreparation)
{
    inspectorPlays("[kestrun-ipa-inspect]\nkill\n");
    prepare(fakeInspected());
    EXPECT_EQ(m_events.failure, QStringLiteral("Инструмент подготовки IPA неожиданно завершился."));
    EXPECT_EQ(m_events.completions, 1);
}

TEST_F(InspectionStep, DeletesAKeptCopyOnlyWhenTheCheckProvesItWrong)
{
    const QString cacheSentence
        = QStringLiteral(" Сохранённая копия удалена: повторите установку, приложение скачается заново.");
    const auto refusal = [](const std::string& code) {
        return "out {\"schema_version\":1,\"success\":false,\"error_code\":\"" + code + "\"}\nexit 1\n";
    };
    std::string wrongSize = confirmation();
    wrongSize.replace(wrongSize.find("\"ipa_size\":\"") + 12, 1, "9");
    const struct {
        const char* what;
        std::string inspector;
        bool deleted;
    } cases[] = {
        // The check itself failed: nothing is known against the copy.
        { "arguments", refusal("arguments"), false },
        { "open", refusal("open"), false },
        { "read", refusal("read"), false },
        { "internal", refusal("internal"), false },
        { "changed", refusal("changed"), false },
        { "archive_limits", refusal("archive_limits"), false },
        { "an unknown code", refusal("Odd"), false },
        { "a malformed reply", "out {\"schema_version\":1,\"success\":\nexit 1\n", false },
        { "another size measured", "out " + wrongSize + "\\n\n", false },
        { "os_too_old", refusal("os_too_old"), false },
        // The copy is proven wrong: identity, digest, platform.
        { "store_mismatch", refusal("store_mismatch"), true },
        { "bundle_mismatch", refusal("bundle_mismatch"), true },
        { "metadata_bundle_mismatch", refusal("metadata_bundle_mismatch"), true },
        { "archive_names", refusal("archive_names"), true },
        { "digest_mismatch", refusal("digest_mismatch"), true },
        { "platform_mismatch", refusal("platform_mismatch"), true },
    };
    IpaPreparationRequest asked = fakeInspected();
    asked.useCache = true;
    for (const auto& c : cases) {
        const std::string entry
            = storeInCache(m_source, m_recipe.itemId, "", asked.account.toStdString(), DevicePlatform::IPhoneOrIPad);
        ASSERT_FALSE(entry.empty()) << c.what;
        m_tools.setScenario("[kestrun-ipa-inspect]\n" + c.inspector);
        resetEvents();
        prepare(asked);
        EXPECT_FALSE(m_events.prepared) << c.what;
        EXPECT_TRUE(callsOf("ipatool").empty()) << c.what << ": the kept copy was used";
        EXPECT_EQ(std::filesystem::exists(nativePath(entry)), !c.deleted) << c.what;
        EXPECT_EQ(m_events.failure.endsWith(cacheSentence), c.deleted)
            << c.what << ": " << m_events.failure.toStdString();
    }
}

} // namespace
} // namespace kestrun::test
