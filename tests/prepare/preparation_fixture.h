#pragma once

#include "prepare/ipa_preparation_session.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/inspector/ipa_builder.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// Readable failures: texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kestrun::test {

// What a preparation told its listeners, in order.
struct PreparationEvents {
    QStringList log; // "busy 1", "stage <text>", "completed", "busy 0"
    std::vector<std::pair<qint64, qint64>> transfers;
    int completions = 0;
    ui::PreparedIpaPtr prepared;
    QString failure;
    bool cancelled = false;

    void attach(ui::IpaPreparationSession& session);
    QStringList stages() const;
};

// A session in private folders with a fake ipatool, the real inspector and
// IPAs built for the test; every time-out is short.
class PreparationTest : public ::testing::Test {
protected:
    PreparationTest();

    // The request of the recipe's app, for an iPhone of unknown OS version.
    ui::IpaPreparationRequest request(const IpaRecipe& recipe) const;
    // Builds the recipe's IPA outside every folder the session uses.
    std::string sourceIpa(const IpaRecipe& recipe, const std::string& name = "source.ipa");
    // An ipatool whose download writes the IPA at sourcePath and says so.
    void downloads(const std::string& sourcePath);
    void waitForCompletion(int timeoutMs = 30000);
    // Starts a preparation that goes busy and waits for its end.
    void prepare(const ui::IpaPreparationRequest& request);
    // Forgets what was told so far and listens afresh.
    void resetEvents();
    // The calls of one tool, in order.
    std::vector<FakeCall> callsOf(const std::string& tool) const;
    // Where the last ipatool call was told to write the IPA.
    std::string downloadedPath() const;
    // Folders the session made for preparations and left behind.
    std::vector<std::string> preparationFolders() const;

    IsolatedFolders m_folders;
    FakeTools m_tools;
    TempDir m_sources;
    std::string m_ipatool;
    ui::IpaPreparationSession m_session { nullptr };
    PreparationEvents m_events;
};

} // namespace kestrun::test
