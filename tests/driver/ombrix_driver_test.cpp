// The driver as crash tests use it: a separate process on real folders, the
// journal under XDG_DATA_HOME, killed by the fault variables.
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/journal/run_lock.h"
#include "rozuzed/journal/sqlite_database.h"
#include "rozuzed/model/sort_plan.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::ProcessResult;
using testing::TemporaryFolder;
using Environment = std::map<std::string, std::optional<std::string>>;

// Each seeded file is written with this same fixed time as the last argument of writeFile, so all
// of them share one old time instead of the moment the test runs; files written without it (for
// example the user's own file in the undo test) do not get it.
constexpr double kLongAgo = 1'500'000'000;

// Each test gets a new temporary folder whose inbox holds three files: a PDF and a JPEG that the
// default rules place, and a file with an unknown extension that no rule matches. With these files
// a plan has two moves and one skipped entry.
class OmbrixDriverTest : public ::testing::Test {
 protected:
  // Each file's content is "bytes of " plus its name, so later checks can tell files apart by
  // content alone, as the cross-volume test does. The killed-apply test calls this again after it
  // deletes the inbox, to seed the same three files for each case.
  void SetUp() override {
    std::filesystem::create_directories(folder / "inbox");
    for (const char* name : {"report.pdf", "photo.jpg", "notes.unknownext"}) {
      testing::writeFile(inbox(name), std::string("bytes of ") + name, kLongAgo);
    }
  }

  // With no name this gives the inbox folder itself; otherwise it gives the path of that name
  // inside the inbox, which may include subfolders such as "Documents/report.pdf".
  std::string inbox(const std::string& name = "") const {
    return name.empty() ? folder / "inbox" : folder / ("inbox/" + name);
  }

  // Runs the built driver as its own process. The journal goes under the test folder's data
  // directory, so it lands at data/RozuZed/rozuzed.sqlite, and HOME points into the test folder.
  ProcessResult driver(const std::vector<std::string>& arguments, Environment environment = {},
                       const std::string& workingDirectory = "") const {
    std::vector<std::string> command = {testing::builtProgram("ombrix-driver")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // emplace leaves any key the caller already gave untouched, so a test's own HOME or fault
    // settings win over these defaults.
    environment.emplace("XDG_DATA_HOME", folder / "data");
    environment.emplace("HOME", folder / "home");
    // Every fault variable the caller did not set gets an entry with no value, so a run only hits
    // a fault when the test asks for one.
    for (const char* name : {"ROZUZED_FAULT", "ROZUZED_FAULT_NTH", "ROZUZED_FAULT_SIGNAL",
                             "ROZUZED_FAULT_RANDOM_SEED", "ROZUZED_FAULT_DELAY_MS"}) {
      environment.emplace(name, std::nullopt);
    }
    return testing::runProcess(command, environment, workingDirectory);
  }

  // Runs a command that must succeed and gives its output as JSON.
  Json driverJson(const std::vector<std::string>& arguments) const {
    auto result = driver(arguments);
    // EXPECT instead of ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void. A failed exit is recorded with its stderr, and the output is still parsed.
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return parseJson(result.standardOutput);
  }

  // The history command prints one JSON object per line. Each line is parsed on its own, in
  // printed order, and empty output gives an empty vector.
  std::vector<Json> history() const {
    auto result = driver({"history"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    std::vector<Json> out;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) out.push_back(parseJson(line));
    return out;
  }

  // Only regular files are listed, as paths relative to the root such as "Images/photo.jpg". An
  // empty folder never shows up here, so tests that care about folders check them directly. Hidden
  // staging files would show up.
  std::set<std::string> filesBelow(const std::string& root) const {
    std::set<std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (item.is_regular_file()) {
        out.insert(std::filesystem::relative(item.path(), root).string());
      }
    }
    return out;
  }

  // Built as a member before SetUp runs, so every test starts in its own new folder under the
  // build tree.
  TemporaryFolder folder{testing::buildTreeFolder()};
};

// Each case is a malformed command line: a missing command or folder, an extra argument, --rules
// without a file or without a command, or an undo with no id or an id that is not a UUID. Each
// must exit 2, print the usage text on stderr and print nothing on stdout.
TEST_F(OmbrixDriverTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sort"},
      {"plan"},
      {"apply", "a", "b"},
      {"--rules"},
      {"--rules", "rules.json"},
      {"--rules", "rules.json", "history"},
      {"undo"},
      {"undo", "not-a-uuid"},
      {"history", "extra"},
      {"reconcile", "extra"},
  };
  for (const auto& arguments : cases) {
    auto result = driver(arguments);
    std::string shown;
    // The arguments are joined only to name the failing case in the failure message.
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(result.exitCode, 2) << shown;
    EXPECT_NE(result.standardError.find("usage: ombrix-driver"), std::string::npos) << shown;
    EXPECT_TRUE(result.standardOutput.empty()) << shown;
  }
}

// An empty folder, ".", "./", a "../" path and an empty rule file path are all refused before any
// work is done.
TEST_F(OmbrixDriverTest, AnEmptyOrRelativeFolderIsAUsageErrorAndNothingMoves) {
  const std::vector<std::vector<std::string>> cases = {
      {"apply", ""}, {"apply", "."},        {"apply", "./"},
      {"plan", ""},  {"apply", "../inbox"}, {"--rules", "", "apply", inbox()},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& a : arguments) shown += "\"" + a + "\" ";
    // Run inside the folder: a relative folder taken as given would sort it.
    auto result = driver(arguments, {}, inbox());
    EXPECT_EQ(result.exitCode, 2) << shown << result.standardError;
    EXPECT_NE(result.standardError.find("usage: ombrix-driver"), std::string::npos) << shown;
    EXPECT_TRUE(result.standardOutput.empty()) << shown;
  }
  // The three seeded files are still at the top of the inbox, so none of the cases moved anything.
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext"}));
  // An empty history means no case started a journal batch.
  EXPECT_TRUE(history().empty());
}

// The plan moves the PDF and the JPEG and skips the file with the unknown extension. It is only
// printed: the files stay put and no batch appears in the history.
TEST_F(OmbrixDriverTest, PlanPrintsThePayloadAndMovesNothing) {
  auto plan = SortPlan::fromJson(driverJson({"plan", inbox()}));
  EXPECT_EQ(plan.sourceDirectory.path(), inbox());
  ASSERT_EQ(plan.moves.size(), 2u);
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0].url.path(), inbox("notes.unknownext"));
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext"}));
  EXPECT_TRUE(history().empty());
}

// What the plan command prints is what the journal keeps, byte for byte,
// names that need escapes included.
TEST_F(OmbrixDriverTest, PlanPrintsTheStoredPayloadItself) {
  // The name holds a double quote, a percent sign and non-ASCII bytes, so printing it as JSON
  // needs escapes. The stored payload must still match the printed one exactly.
  testing::writeFile(inbox("a \"quoted\" caf\xC3\xA9 100%.pdf"), "bytes", kLongAgo);
  auto result = driver({"plan", inbox()});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  const std::string& printed = result.standardOutput;
  ASSERT_FALSE(printed.empty());
  // The output must end in exactly one newline: the check at the end compares it with the stored
  // payload plus "\n".
  EXPECT_EQ(printed.back(), '\n');
  auto plan = SortPlan::fromJson(parseJson(printed));
  // Three moves: the two seeded files plus the new PDF. The unknown-extension file is still
  // skipped.
  ASSERT_EQ(plan.moves.size(), 3u);

  // Opens the journal directly at the path the XDG_DATA_HOME setting leads to, to read the row the
  // driver wrote.
  auto db = SqliteDatabase::open(folder / "data/RozuZed/rozuzed.sqlite");
  std::string stored = db->write([&](SqliteConnection& c) {
    auto value = c.fetchValue("SELECT payload FROM plan WHERE id = ?",
                              std::vector<SqlValue>{plan.id.text()});
    // If the row is missing or the payload is not a blob, a placeholder is returned instead. The
    // comparison below then fails with a readable message instead of reading an empty value.
    auto* blob = value ? std::get_if<SqlBlob>(&*value) : nullptr;
    return blob ? blob->bytes : std::string("(no blob)");
  });
  EXPECT_EQ(printed, stored + "\n");
}

TEST_F(OmbrixDriverTest, ApplyUndoAndHistoryRoundTrip) {
  auto report = driverJson({"apply", inbox()});
  EXPECT_TRUE(report["completeSuccess"].get<bool>());
  ASSERT_EQ(report["moved"].size(), 2u);
  // The pairs go into a set, so the check does not depend on the order in which the report lists
  // the moves.
  std::set<std::pair<std::string, std::string>> moved;
  for (const auto& item : report["moved"]) {
    moved.insert({item["source"].get<std::string>(), item["destination"].get<std::string>()});
  }
  // The default rules send a PDF to Documents and a JPEG to Images inside the source folder.
  EXPECT_EQ(moved, (std::set<std::pair<std::string, std::string>>{
                       {inbox("report.pdf"), inbox("Documents/report.pdf")},
                       {inbox("photo.jpg"), inbox("Images/photo.jpg")}}));
  ASSERT_EQ(report["planSkipped"].size(), 1u);
  EXPECT_EQ(report["planSkipped"][0]["path"], inbox("notes.unknownext"));
  EXPECT_EQ(report["planSkipped"][0]["reason"], "no matching rule");
  EXPECT_EQ(filesBelow(inbox()), (std::set<std::string>{"Documents/report.pdf", "Images/photo.jpg",
                                                        "notes.unknownext"}));

  // The run id from the apply report is the batch id in the history and the argument that undo
  // takes.
  std::string runID = report["runID"];
  auto batches = history();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["id"], runID);
  EXPECT_EQ(batches[0]["state"], "finished");
  EXPECT_EQ(batches[0]["moveCount"], 2);

  auto undone = driverJson({"undo", runID});
  EXPECT_EQ(undone["reversedRunID"], runID);
  EXPECT_EQ(undone["restored"].size(), 2u);
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext"}));
  // After a full undo, the batch counts both of its moves as undone.
  EXPECT_EQ(history()[0]["undoneCount"], 2);

  // A second undo of the same batch is an operation failure (exit 1), not a usage error (exit 2),
  // and it has an exact message.
  auto again = driver({"undo", runID});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.standardError, "Batch " + runID + " has already been undone\n");
  // A finished apply and a finished undo leave nothing for reconcile to recover.
  EXPECT_EQ(driverJson({"reconcile"})["outcome"], "nothingToRecover");
}

// Undo takes away the folders the sort made once they are empty again, so
// the folder is as it was before the sort; a folder that was there before,
// and one the user has put a file in since, stay.
TEST_F(OmbrixDriverTest, UndoRemovesTheFoldersTheSortMadeOnceEmpty) {
  // Images exists before the sort, so the undo must keep it even though it ends up empty.
  std::filesystem::create_directories(inbox("Images"));
  // The MP3 makes the sort create a folder for it, and the user's file below is then written into
  // that folder.
  testing::writeFile(inbox("song.mp3"), "bytes of song.mp3", kLongAgo);
  std::string runID = driverJson({"apply", inbox()})["runID"];
  ASSERT_TRUE(testing::pathExists(inbox("Documents/report.pdf")));
  // The user's file is not part of the batch, so its folder is not empty after the undo and has to
  // stay.
  testing::writeFile(inbox("Audio/mine.mp3"), "the user's own");

  auto undone = driverJson({"undo", runID});

  EXPECT_TRUE(undone["completeSuccess"].get<bool>()) << dumpJson(undone);
  // Documents was made by the sort and is empty after the undo, so it is removed.
  EXPECT_FALSE(testing::pathExists(inbox("Documents")));
  EXPECT_TRUE(std::filesystem::is_directory(inbox("Images")));
  EXPECT_EQ(filesBelow(inbox()), (std::set<std::string>{"report.pdf", "photo.jpg", "song.mp3",
                                                        "notes.unknownext", "Audio/mine.mp3"}));
}

// An undo killed after its first file went back and reconciled, then the
// undo of that undo (what the alert's "Undo Them" does), then the sort undone
// from the history: every file comes back, and no count or report claims a
// file is back that is not.
TEST_F(OmbrixDriverTest, AfterAnInterruptedUndoIsUndoneTheSortsUndoReturnsEveryFile) {
  // A third file that matches a rule gives three moves, so an undo killed after its first
  // operation leaves work both done and not done.
  testing::writeFile(inbox("letter.pdf"), "bytes of letter.pdf", kLongAgo);
  const std::set<std::string> before = filesBelow(inbox());
  auto applied = driverJson({"apply", inbox()});
  ASSERT_EQ(applied["moved"].size(), 3u);
  std::string runID = applied["runID"];
  const std::set<std::string> sorted = filesBelow(inbox());

  // Fires on the first undo operation before it is committed, so exactly one file has gone back
  // when the process is killed.
  auto killed = driver({"undo", runID}, {{"ROZUZED_FAULT", "afterUndoOperationBeforeCommit"},
                                         {"ROZUZED_FAULT_NTH", "1"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.standardError;
  auto reconciled = driverJson({"reconcile"});
  ASSERT_EQ(reconciled["outcome"], "recovered") << dumpJson(reconciled);
  const Json& settled = reconciled["reports"][0];
  ASSERT_EQ(settled["runKind"], "undo");
  // Reconcile settles the killed undo as its own run of kind "undo", with the one file that went
  // back as committed.
  ASSERT_EQ(settled["committed"].size(), 1u);
  // The sort's undone count counts only the file that is really back, not all three the undo meant
  // to restore.
  EXPECT_EQ(history()[0]["undoneCount"], 1);

  // Undoing the partial undo moves its one file back into the sorted place and sets the sort's
  // undone count to zero.
  auto undoneUndo = driverJson({"undo", settled["runID"].get<std::string>()});
  EXPECT_TRUE(undoneUndo["completeSuccess"].get<bool>()) << dumpJson(undoneUndo);
  EXPECT_EQ(undoneUndo["restored"].size(), 1u);
  EXPECT_EQ(filesBelow(inbox()), sorted);
  EXPECT_EQ(history()[0]["undoneCount"], 0);

  // Undoing the sort from the history now restores all three files, because none of them is still
  // counted as undone.
  auto undone = driverJson({"undo", runID});
  EXPECT_TRUE(undone["completeSuccess"].get<bool>()) << dumpJson(undone);
  EXPECT_EQ(undone["restored"].size(), 3u);
  EXPECT_EQ(filesBelow(inbox()), before);
  EXPECT_EQ(history()[0]["undoneCount"], 3);
}

TEST_F(OmbrixDriverTest, ARuleFileReplacesTheDefaultRules) {
  testing::writeFile(folder / "rules.json", R"({"version": 1, "rules": [{
      "id": "all-pdf", "name": "PDF", "enabled": true, "priority": 1,
      "match": {"type": "extension", "values": ["pdf"]},
      "destination": {"root": "sourceFolder", "path": "Papers"}}]})");
  // A relative rule file is read from the working directory.
  auto applied = driver({"--rules", "rules.json", "apply", inbox()}, {}, folder.path());
  ASSERT_EQ(applied.exitCode, 0) << applied.standardError;
  auto report = parseJson(applied.standardOutput);
  ASSERT_EQ(report["moved"].size(), 1u);
  EXPECT_EQ(report["moved"][0]["destination"], inbox("Papers/report.pdf"));
  // The rule file replaces the default rules, so only the PDF matches. The JPEG and the
  // unknown-extension file are both skipped.
  EXPECT_EQ(report["planSkipped"].size(), 2u);
}

TEST_F(OmbrixDriverTest, AFailedOperationExitsWithOneAndItsMessage) {
  // A folder that does not exist is an operation failure with exit 1 and a message on stderr, not
  // a usage error.
  auto missing = driver({"apply", folder / "nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.standardOutput.empty());
  EXPECT_TRUE(missing.standardError.starts_with("Could not read " + (folder / "nowhere")))
      << missing.standardError;

  // The id is a well-formed UUID, so it passes the usage check that "not-a-uuid" fails. It then
  // fails the journal lookup with exit 1.
  std::string unknown = "00000000-0000-4000-8000-000000000000";
  auto undo = driver({"undo", unknown});
  EXPECT_EQ(undo.exitCode, 1);
  EXPECT_EQ(undo.standardError, "No journal batch with id " + unknown + "\n");

  // A rule file that cannot be read fails with exit 1 even though the command line itself is
  // valid.
  auto rules = driver({"--rules", folder / "absent.json", "plan", inbox()});
  EXPECT_EQ(rules.exitCode, 1);
  EXPECT_FALSE(rules.standardError.empty());
}

// A name that runs a rule's pattern out of its time limit fails the scan
// with the rule error; nothing is planned or moved.
TEST_F(OmbrixDriverTest, APatternThatRunsOutOfTimeFailsTheScanAndNothingMoves) {
  // The rule matches names that do not match the pattern. Deciding that for a name means running
  // the nested quantifier (a+)+ over the whole name.
  testing::writeFile(folder / "rules.json", R"({"version": 1, "rules": [{
      "id": "kept", "name": "All but kept", "enabled": true, "priority": 1,
      "match": {"type": "not", "criteria": {"type": "nameMatches", "pattern": "^(keep|(a+)+)$"}},
      "destination": {"root": "sourceFolder", "path": "Other"}}]})");
  // Thirty-six a's followed by a character the pattern cannot match force a backtracking matcher
  // to try a huge number of ways to split the a's, so the match runs out of time instead of
  // failing quickly.
  const std::string runaway = std::string(36, 'a') + "!";
  testing::writeFile(inbox(runaway), "a", kLongAgo);
  for (const char* command : {"plan", "apply"}) {
    SCOPED_TRACE(command);
    auto result = driver({"--rules", folder / "rules.json", command, inbox()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardOutput.empty());
    EXPECT_EQ(result.standardError,
              "The name pattern \"^(keep|(a+)+)$\" of rule \"All but kept\" "
              "took too long on \"" +
                  runaway + "\"; make the pattern simpler\n");
  }
  // The other three files did not move either: the timeout fails the whole scan, not just the file
  // that caused it.
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext", runaway}));
  EXPECT_TRUE(history().empty());
}

// The journal is checked while the folder is scanned; what it finds still
// fails the command, and the file stays as it was.
TEST_F(OmbrixDriverTest, AJournalThatIsNotADatabaseFailsEachCommandUntouched) {
  const std::string journal = folder / "data/RozuZed/rozuzed.sqlite";
  std::filesystem::create_directories(folder / "data/RozuZed");
  // Five thousand 'x' bytes are not a SQLite file header, so opening the journal reports that the
  // file is not a database.
  const std::string garbage(5000, 'x');
  testing::writeFile(journal, garbage);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"plan", inbox()}, {"apply", inbox()}, {"history"}}) {
    SCOPED_TRACE(command.front());
    auto result = driver(command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Journal unavailable: file is not a database\n");
    EXPECT_TRUE(result.standardOutput.empty());
    // The file is read back after each command to show that the driver neither rewrote nor
    // replaced it.
    EXPECT_EQ(testing::readFile(journal), garbage);
  }
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext"}));
}

TEST_F(OmbrixDriverTest, ABusyRunLockRefusesTheWork) {
  // The test process holds the run lock next to the journal for the whole test, so the driver
  // finds it busy.
  auto lock = RunLock::acquire(FileURL::fromPath(folder / "data/RozuZed/run.lock"));
  ASSERT_TRUE(lock);
  auto result = driver({"apply", inbox()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "Another copy of Ombrix is working on these files.\n");
  // The refused apply moved nothing.
  EXPECT_EQ(filesBelow(inbox()),
            (std::set<std::string>{"report.pdf", "photo.jpg", "notes.unknownext"}));
}

TEST_F(OmbrixDriverTest, AKilledApplyIsReconciledFromWhatIsOnDisk) {
  struct Case {
    const char* point;
    const char* nth;
    // Entries settled as committed and abandoned by the reconciliation.
    size_t committed;
    size_t abandoned;
  };
  // Worked cases: killed before any intent, nothing is recorded; killed after the intent, both
  // planned moves are abandoned; killed after the first move, that move is committed and the
  // second abandoned; killed after the second move or before the run finishes, both moves are
  // committed.
  const std::vector<Case> cases = {
      {"beforeIntent", "1", 0, 0},
      {"afterIntentBeforeOperation", "1", 0, 2},
      {"afterOperationBeforeCommit", "1", 1, 1},
      {"afterOperationBeforeCommit", "2", 2, 0},
      {"beforeFinishRun", "1", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.nth);
    // The journal and the inbox stay the same across loop iterations, so each case removes both
    // and seeds the inbox again before it runs.
    std::filesystem::remove_all(folder / "data");
    std::filesystem::remove_all(inbox());
    SetUp();

    auto killed =
        driver({"apply", inbox()}, {{"ROZUZED_FAULT", c.point}, {"ROZUZED_FAULT_NTH", c.nth}});
    EXPECT_EQ(killed.signal, SIGKILL);
    // The driver prints the fault point and the arrival number before it is killed, which shows
    // the kill happened where the case meant it to.
    EXPECT_EQ(killed.standardError,
              std::string("ROZUZED_FAULT fired at ") + c.point + " arrival " + c.nth + "\n");
    EXPECT_TRUE(killed.standardOutput.empty());

    auto outcome = driverJson({"reconcile"});
    // Only a kill before the first intent leaves no batch, so reconcile finds nothing and the
    // history stays empty.
    bool begun = std::string(c.point) != "beforeIntent";
    if (!begun) {
      EXPECT_EQ(outcome["outcome"], "nothingToRecover");
      EXPECT_TRUE(history().empty());
      continue;
    }
    ASSERT_EQ(outcome["outcome"], "recovered");
    const auto& report = outcome["reports"][0];
    EXPECT_EQ(report["committed"].size(), c.committed);
    EXPECT_EQ(report["abandoned"].size(), c.abandoned);
    // A kill at any of these points leaves the files so that each entry can be settled as
    // committed or abandoned, with nothing for the user to look at.
    EXPECT_TRUE(report["needsAttention"].empty());
    EXPECT_EQ(history()[0]["state"], "recovered");
    // Every file is exactly once in the folder, wherever the kill left it.
    auto files = filesBelow(inbox());
    // Three files means nothing was lost or duplicated. The checks below show each sortable file
    // is either in its old place or its new one, not both.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.count("report.pdf") + files.count("Documents/report.pdf"), 1u);
    EXPECT_EQ(files.count("photo.jpg") + files.count("Images/photo.jpg"), 1u);
  }
}

TEST_F(OmbrixDriverTest, ApplyAndUndoFirstSettleWhatAKilledRunLeftAndSayWhat) {
  const Environment killAfterFirstMove = {{"ROZUZED_FAULT", "afterOperationBeforeCommit"},
                                          {"ROZUZED_FAULT_NTH", "1"}};
  // Killed right after the first move is made, before it is committed: one file is moved on disk
  // and one is not.
  ASSERT_EQ(driver({"apply", inbox()}, killAfterFirstMove).signal, SIGKILL);

  // This apply first reconciles the killed run and reports that under "reconciled", then plans
  // again from what is on disk.
  auto applied = driverJson({"apply", inbox()});
  const Json& settled = applied["reconciled"];
  ASSERT_EQ(settled["outcome"], "recovered") << dumpJson(applied);
  ASSERT_EQ(settled["reports"].size(), 1u);
  EXPECT_EQ(settled["reports"][0]["committed"].size(), 1u);
  EXPECT_EQ(settled["reports"][0]["abandoned"].size(), 1u);
  // The file the killed run already moved is settled as committed, so this apply only moves the
  // remaining file.
  EXPECT_EQ(applied["moved"].size(), 1u) << "only the file the killed run left";
  EXPECT_EQ(filesBelow(inbox()), (std::set<std::string>{"Documents/report.pdf", "Images/photo.jpg",
                                                        "notes.unknownext"}));
  const std::string runID = applied["runID"];

  // A new PDF gives the next killed apply a move to make, so the following undo has something to
  // settle first.
  testing::writeFile(inbox("late.pdf"), "late", kLongAgo);
  ASSERT_EQ(driver({"apply", inbox()}, killAfterFirstMove).signal, SIGKILL);
  auto undone = driverJson({"undo", runID});
  ASSERT_EQ(undone["reconciled"]["outcome"], "recovered") << dumpJson(undone);
  // The killed run's committed move is the new PDF, which shows the undo settled that run before
  // it did its own work.
  EXPECT_EQ(undone["reconciled"]["reports"][0]["committed"][0]["source"], inbox("late.pdf"));
  // The undo reverses only the one move of its own run, not the new PDF that the killed run moved.
  EXPECT_EQ(undone["restored"].size(), 1u);

  // Once everything has been settled, neither apply nor reconcile finds anything left to recover.
  EXPECT_EQ(driverJson({"apply", inbox()})["reconciled"]["outcome"], "nothingToRecover");
  EXPECT_EQ(driverJson({"reconcile"})["outcome"], "nothingToRecover");
  std::vector<std::string> states;
  for (const auto& run : history()) states.push_back(run["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"finished", "recovered", "finished", "recovered"}));
}

TEST_F(OmbrixDriverTest, CrossVolumeMovesSurviveAKillMidCopy) {
  // The rules send files below HOME, which lies on another volume.
  if (!testing::secondVolumeBeside(folder.path())) {
    GTEST_SKIP() << "no /dev/shm on a volume of its own here";
  }
  TemporaryFolder home("/dev/shm");
  testing::writeFile(folder / "rules.json", R"({"version": 1, "rules": [{
      "id": "pdf", "name": "PDF", "enabled": true, "priority": 1,
      "match": {"type": "extension", "values": ["pdf"]},
      "destination": {"root": "home", "path": "Papers"}}]})");
  // The same apply command is used twice, with different environments.
  const std::vector<std::string> apply = {"--rules", folder / "rules.json", "apply", inbox()};

  // The HOME given here is kept, because driver() only adds HOME when the caller has not given
  // one.
  auto moved = driver(apply, {{"HOME", home.path()}});
  ASSERT_EQ(moved.exitCode, 0) << moved.standardError;
  auto report = parseJson(moved.standardOutput);
  ASSERT_EQ(report["moved"].size(), 1u);
  // Across volumes the move copies the file, checks the copy and trashes the source, which is why
  // the source is gone below.
  EXPECT_EQ(report["moved"][0]["strategy"], "crossVolumeCopyVerifyTrash");
  EXPECT_EQ(testing::readFile(home / "Papers/report.pdf"), "bytes of report.pdf");
  EXPECT_FALSE(testing::pathExists(inbox("report.pdf")));

  // Killed once two of the copy's five pieces are written.
  const std::string big(4 * LiveFileSystem::copyPieceSize + 1, 'x');
  testing::writeFile(inbox("big.pdf"), big, kLongAgo);
  // The kill comes at the second arrival in the copy loop, so at most two pieces have been written
  // to the staging file.
  auto killed = driver(
      apply,
      {{"HOME", home.path()}, {"ROZUZED_FAULT", "midCopyPiece"}, {"ROZUZED_FAULT_NTH", "2"}});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.standardError, "ROZUZED_FAULT fired at midCopyPiece arrival 2\n");
  std::vector<std::uintmax_t> staged;
  for (const auto& item : std::filesystem::directory_iterator(home / "Papers")) {
    // Staging files carry this name prefix. Exactly one must exist, which proves the kill landed
    // during the copy and not before or after it.
    if (item.path().filename().string().starts_with(".ombrix-tmp-")) {
      staged.push_back(item.file_size());
    }
  }
  ASSERT_EQ(staged.size(), 1u) << "the kill did not land in the copy";
  EXPECT_LE(staged[0], 2 * LiveFileSystem::copyPieceSize);

  auto reconciled = driverJson({"reconcile"});
  ASSERT_EQ(reconciled["outcome"], "recovered") << dumpJson(reconciled);
  // Whether the kill left a partial copy or a finished one, reconcile must settle it without
  // leaving anything for the user.
  for (const auto& report : reconciled["reports"]) {
    EXPECT_TRUE(report["needsAttention"].empty()) << dumpJson(report);
  }
  // Wherever the kill came, each file is exactly once outside the Trash,
  // and nothing of the copy is left beside it.
  std::map<std::string, int> copies;
  for (const std::string& root : {inbox(), home.path()}) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".ombrix-tmp-"))
          << "a staging file was left behind: " << item.path();
      // Files are counted by content, and each seeded file's content is unique. Counting both the
      // inbox and the new home finds a file if it was moved, left behind or copied twice, while
      // the Trash lies outside both and is not counted.
      if (item.is_regular_file()) ++copies[testing::readFile(item.path()).value_or("")];
    }
  }
  EXPECT_EQ(copies, (std::map<std::string, int>{{"bytes of report.pdf", 1},
                                                {"bytes of photo.jpg", 1},
                                                {"bytes of notes.unknownext", 1},
                                                {big, 1}}));
}

}  // namespace
}  // namespace rozuzed
