/*
 * Test fixture that runs an IPA preparation session against fake tools and records everything the
 * session emits. PreparationEvents connects to the session's signals and keeps busy and stage
 * changes as text lines, transfer progress as pairs, and the latest completion's result, failure
 * text and cancel flag. PreparationTest installs a fake ipatool, shortens the session's timings
 * and scripts the download step to copy a source IPA into place. It then starts the session and
 * waits until a completion has been seen and the session is no longer busy. Helpers filter the
 * recorded fake calls and list the preparation folders left in the temporary directory.
 */
#include "tests/prepare/preparation_fixture.h"

#include "platform/directory_listing.h"

#include "tests/support/wait_for.h"

#include <QTest>

namespace kestrun::test {

void PreparationEvents::attach(ui::IpaPreparationSession& session)
{
    // Each connection uses the session as its context object, so resetEvents can drop every one of
    // these lambdas by disconnecting the session from itself.
    QObject::connect(&session, &ui::IpaPreparationSession::busyChanged, &session,
        [this](bool busy) { log << QStringLiteral("busy %1").arg(busy ? 1 : 0); });
    QObject::connect(&session, &ui::IpaPreparationSession::stageChanged, &session,
        [this](const QString& stage) { log << QStringLiteral("stage ") + stage; });
    QObject::connect(&session, &ui::IpaPreparationSession::transferChanged, &session,
        [this](qint64 done, qint64 total) { transfers.emplace_back(done, total); });
    QObject::connect(&session, &ui::IpaPreparationSession::completed, &session,
        [this](const ui::PreparedIpaPtr& result, const QString& text, bool wasCancelled) {
            log << QStringLiteral("completed");
            // The counter lets tests catch a second completed signal, while the fields below keep
            // only the latest values.
            ++completions;
            prepared = result;
            failure = text;
            cancelled = wasCancelled;
        });
}

QStringList PreparationEvents::stages() const
{
    QStringList stages;
    for (const QString& line : log) {
        if (line.startsWith(QStringLiteral("stage ")))
            stages << line.mid(6);
    }
    return stages;
}

PreparationTest::PreparationTest()
    : m_ipatool(m_tools.install("ipatool"))
{
    // Retry and progress intervals are short to keep the waits brief, and the tool timeout stays
    // far above them.
    ui::IpaPreparationSession::Timings timings;
    timings.toolTimeoutMs = 20000;
    timings.retryBaseMs = 40;
    timings.progressIntervalMs = 20;
    m_session.setTimingsForTesting(timings);
    m_events.attach(m_session);
}

ui::IpaPreparationRequest PreparationTest::request(const IpaRecipe& recipe) const
{
    ui::IpaPreparationRequest request;
    request.ipatoolPath = QString::fromStdString(m_ipatool);
    request.inspectorPath = QStringLiteral(KESTRUN_INSPECTOR_PATH);
    request.storeId = recipe.itemId;
    request.bundleId = QString::fromStdString(recipe.bundleId);
    request.keychainPassphrase = QStringLiteral("pass-phrase-42");
    request.account = QStringLiteral("buyer@example.com");
    return request;
}

std::string PreparationTest::sourceIpa(const IpaRecipe& recipe, const std::string& name)
{
    const std::string path = m_sources.file(name);
    EXPECT_TRUE(writeFileBytes(path, ipaBytes(recipe)));
    return path;
}

void PreparationTest::downloads(const std::string& sourcePath)
{
    // When ipatool is called with download, the scenario copies the source file to the path that
    // follows --output, then prints a JSON success line that names that path.
    m_tools.setScenario("[ipatool download]\n"
                        "copy "
        + sourcePath
        + " ${after --output}\n"
          "out {\"level\":\"info\",\"success\":true,\"output\":\"${after --output}\"}\\n\n");
}

void PreparationTest::waitForCompletion(int timeoutMs)
{
    // Waits for a completion and a non-busy session together, and puts the event log into the
    // message if the wait times out.
    ASSERT_TRUE(waitFor([this] { return m_events.completions > 0 && !m_session.isBusy(); }, timeoutMs,
        [this] { return m_events.log.join(QStringLiteral(" | ")).toStdString(); }))
        << m_events.log.join(QStringLiteral(" | ")).toStdString();
    // Anything late would show now.
    QTest::qWait(20);
}

void PreparationTest::prepare(const ui::IpaPreparationRequest& request)
{
    EXPECT_TRUE(m_session.start(request)) << m_events.log.join(QStringLiteral(" | ")).toStdString();
    waitForCompletion();
}

void PreparationTest::resetEvents()
{
    // The old lambdas capture the same m_events address, so without this disconnect every event
    // would be logged twice.
    QObject::disconnect(&m_session, nullptr, &m_session, nullptr);
    m_events = PreparationEvents();
    m_events.attach(m_session);
}

std::vector<FakeCall> PreparationTest::callsOf(const std::string& tool) const
{
    std::vector<FakeCall> calls;
    for (const FakeCall& call : m_tools.calls()) {
        if (call.tool == tool)
            calls.push_back(call);
    }
    return calls;
}

std::string PreparationTest::downloadedPath() const
{
    const std::vector<FakeCall> calls = callsOf("ipatool");
    if (calls.empty())
        return {};
    // Only the last ipatool call is checked. The i + 1 bound keeps a trailing --output from
    // reading past the end.
    const std::vector<std::string>& arguments = calls.back().arguments;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--output")
            return arguments[i + 1];
    }
    return {};
}

std::vector<std::string> PreparationTest::preparationFolders() const
{
    std::vector<std::string> folders;
    // Only names matching Kestrun-prepare-* are listed, so other temporary files don't affect the
    // checks on leftover folders.
    for (const DirectoryItem& item : listDirectory(m_folders.temporary(), "Kestrun-prepare-*"))
        folders.push_back(item.name);
    return folders;
}

} // namespace kestrun::test
