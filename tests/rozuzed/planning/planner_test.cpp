// The planner's own decisions, against a file system held in memory.
#include "rozuzed/planning/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rozuzed/model/sort_error.h"
#include "rozuzed/testing/equality_table.h"
#include "rozuzed/testing/fixed_date_provider.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::FixedDateProvider;
using testing::InMemoryFileSystem;
using testing::ScopedEnvironment;
using Operation = InMemoryFileSystem::Operation;

// kNow is the clock's fixed reading for every plan; kOld, one day earlier, is the default file
// date, so default files are old enough to be planned while fresh.jpg at kNow - 5 is not.
constexpr Date kNow = 1'700'000'000;
constexpr Date kOld = kNow - 86400;
// The engine is given this hash and every plan echoes it unchanged in ruleSetHash, as OneLevel and
// EmptyFolder check.
const std::string kHash(64, 'f');

// Builds a rule that matches on file extension alone; its name is "Rule " + id, which is what
// matchedRuleName carries into a move.
SortRule rule(const std::string& id, std::vector<std::string> extensions, Destination destination) {
  return SortRule{.id = id,
                  .name = "Rule " + id,
                  .match = MatchCriteria::fileExtension(std::move(extensions)),
                  .destination = std::move(destination)};
}

class PlannerTest : public ::testing::Test {
 protected:
  // The five rules cover each kind of destination: a folder relative to the source, one under the
  // documents root, an absolute path on the second volume, and an absolute "/SRC/" that OneLevel
  // expects the planner to treat as the folder a.keep already lies in.
  PlannerTest() {
    ruleSet.rules = {
        rule("images", {"jpg", "png"},
             Destination::relative(DestinationRoot::sourceFolder, "Images")),
        rule("pdfs", {"pdf"}, Destination::relative(DestinationRoot::documents, "PDFs")),
        rule("movies", {"mov"}, Destination::absolute("/mnt/usb/Movies")),
        rule("texts", {"txt"}, Destination::relative(DestinationRoot::sourceFolder, "Texts")),
        rule("keep", {"keep"}, Destination::absolute("/SRC/")),
    };
    fs.addFolder("/home/u/Documents");
  }

  // Defaults give a one-byte file dated kOld; the contents' length becomes the fingerprint's size,
  // so "1234" yields size 4.
  void file(const std::string& path, Date modified = kOld, std::string contents = "x") {
    fs.addFile(path, {.contents = std::move(contents), .modificationDate = modified});
  }

  // A fresh RuleEngine is built on every call, so tests that replace ruleSet.rules or the clock
  // between plans see the change.
  SortPlan plan(const std::string& source = "/src/") {
    RuleEngine engine(ruleSet, kHash, clock);
    return Planner(fs, engine, *clock, configuration).plan(FileURL::fromPath(source, true));
  }

  std::vector<std::string> movedNames(const SortPlan& p) {
    std::vector<std::string> names;
    for (const auto& m : p.moves) names.push_back(m.source.lastPathComponent());
    return names;
  }

  InMemoryFileSystem fs{{"/mnt/usb"}};
  std::shared_ptr<FixedDateProvider> clock = std::make_shared<FixedDateProvider>(kNow);
  RuleSet ruleSet;
  // Depth 1 lists only the source's own entries; tests raise or zero it before calling plan().
  Planner::Configuration configuration{.maxDepth = 1,
                                       .safety = SafetyPolicy(),
                                       .roots = DirectoryRoots(FileURL::fromPath("/home/u", true))};
};

TEST_F(PlannerTest, OneLevel) {
  file("/src/b.jpg");
  file("/src/a.pdf", kOld, "1234");
  file("/src/file10.txt");
  file("/src/file2.txt");
  file("/src/.hidden.txt");
  file("/src/clip.mov");
  file("/src/notes.unknown");
  file("/src/fresh.jpg", kNow - 5);
  file("/src/a.keep");
  file("/src/Images/inside.jpg");
  fs.addFolder("/src/sub");
  file("/src/sub/deep.jpg");
  fs.addSymbolicLink("/src/link.jpg", "/src/b.jpg");

  SortPlan p = plan("/src/./sub/..");
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.sourceDirectory.absoluteString(), "file:///src/");
  EXPECT_EQ(p.createdAt, kNow);
  EXPECT_EQ(p.ruleSetHash, kHash);

  // Moves come in name order with digits compared as numbers, so file2.txt precedes file10.txt;
  // every other entry is skipped.
  EXPECT_EQ(movedNames(p),
            (std::vector<std::string>{"a.pdf", "b.jpg", "clip.mov", "file2.txt", "file10.txt"}));
  // planSequence numbers the moves 0, 1, 2… in plan order with no gaps.
  for (std::size_t i = 0; i < p.moves.size(); ++i) EXPECT_EQ(p.moves[i].planSequence, int64_t(i));

  const PlannedMove& pdf = p.moves[0];
  EXPECT_EQ(pdf.source.path(), "/src/a.pdf");
  EXPECT_EQ(pdf.destinationDirectory.absoluteString(), "file:///home/u/Documents/PDFs/");
  EXPECT_EQ(pdf.destinationURL.path(), "/home/u/Documents/PDFs/a.pdf");
  EXPECT_FALSE(pdf.collisionSuffix);
  EXPECT_EQ(pdf.matchedRuleID, "pdfs");
  EXPECT_EQ(pdf.matchedRuleName, "Rule pdfs");
  // Size 4 comes from the "1234" contents and the date from kOld, both read from the one metadata
  // snapshot.
  EXPECT_EQ(pdf.fingerprint, (FileFingerprint{4, kOld}));
  EXPECT_EQ(pdf.strategy, MoveStrategy::sameVolumeMove);
  // The managed Images folder already holds inside.jpg, but no name clashes, so b.jpg keeps its
  // own name.
  EXPECT_EQ(p.moves[1].destinationURL.path(), "/src/Images/b.jpg");
  EXPECT_EQ(p.moves[2].strategy, MoveStrategy::crossVolumeCopyVerifyTrash)
      << "a destination not yet made is judged by its nearest existing folder";
  EXPECT_EQ(p.moves[3].destinationURL.path(), "/src/Texts/file2.txt");

  struct Skip {
    std::string name;
    SkipReason reason;
  };
  // The skipped list uses the same name order; recentlyModified carries the age in seconds, kNow -
  // (kNow - 5) = 5; the link is reported, never followed.
  std::vector<Skip> expected = {
      {".hidden.txt", SkipReason::isHidden()},
      {"a.keep", SkipReason::alreadyAtDestination()},
      {"fresh.jpg", SkipReason::recentlyModified(5)},
      {"Images", SkipReason::managedDestinationFolder()},
      {"link.jpg", SkipReason::isSymbolicLink()},
      {"notes.unknown", SkipReason::noMatchingRule()},
      {"sub", SkipReason::isDirectory()},
  };
  ASSERT_EQ(p.skipped.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.skipped[i].url.lastPathComponent(), expected[i].name);
    EXPECT_EQ(p.skipped[i].reason, expected[i].reason) << expected[i].name;
  }

  // Only looked: one listing, one snapshot per entry, nothing created or moved.
  EXPECT_EQ(fs.calls(Operation::contentsOfDirectory).size(), 1u);
  // One snapshot for the source plus one per listed entry: nine files, two folders and the link
  // make 12; nothing inside Images or sub is looked at.
  EXPECT_EQ(fs.calls(Operation::metadata).size(), 1u + 12u);
  for (auto op : {Operation::createDirectory, Operation::moveItem, Operation::copyItem,
                  Operation::trashItem}) {
    EXPECT_TRUE(fs.calls(op).empty());
  }
  // Planning only records a strategy; the missing Movies folder is not created.
  EXPECT_FALSE(fs.exists("/mnt/usb/Movies"));
}

// Level-1 entries are planned before any level-2 listing, and folders are listed in name order:
// .config, a, z.
TEST_F(PlannerTest, TwoLevelsBreadthFirstWithASharedResolver) {
  configuration.maxDepth = 2;
  file("/src/z/photo.jpg");
  file("/src/a/photo.jpg");
  file("/src/.config/photo.jpg");
  file("/src/.config/x.txt");
  file("/src/a/deeper/photo.jpg");
  file("/src/top.jpg");
  file("/src/Images/photo.jpg");
  file("/src/a/.hidden.jpg");

  SortPlan p = plan();
  std::vector<std::string> sources;
  for (const auto& m : p.moves)
    sources.push_back(m.source.path() + " -> " + m.destinationURL.path());
  // /src/Images/photo.jpg already exists, and each suffix taken is reserved for the rest of the
  // plan, so the three level-2 photo.jpg files get 2, 3 and 4; the hidden .config folder is still
  // listed.
  EXPECT_EQ(sources, (std::vector<std::string>{
                         "/src/top.jpg -> /src/Images/top.jpg",
                         "/src/.config/photo.jpg -> /src/Images/photo 2.jpg",
                         "/src/.config/x.txt -> /src/Texts/x.txt",
                         "/src/a/photo.jpg -> /src/Images/photo 3.jpg",
                         "/src/z/photo.jpg -> /src/Images/photo 4.jpg",
                     }));
  EXPECT_EQ(p.moves[1].collisionSuffix, 2);
  std::vector<std::string> skipped;
  // Images stays unlisted as a managed folder, and a/deeper is skipped because it lies past depth
  // 2.
  for (const auto& s : p.skipped) skipped.push_back(s.url.path() + " " + s.reason.label());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"/src/Images managed folder", "/src/a/.hidden.jpg hidden",
                                      "/src/a/deeper folder"}));
}

TEST_F(PlannerTest, EachFileIsLookedAtOnceForWhatItNeeds) {
  file("/src/a.jpg");
  file("/src/b.pdf");
  file("/src/c.jpg");
  fs.addFile("/src/setup.deb", {.contents = "x",
                                .modificationDate = kOld,
                                .whereFroms = {"https://dl.example.com/setup.deb"}});
  file("/src/other.deb");
  // Calls made while the fixture was built are dropped, so the counts below belong to planning
  // alone.
  fs.clearCalls();
  SortPlan p = plan();
  EXPECT_EQ(movedNames(p), (std::vector<std::string>{"a.jpg", "b.pdf", "c.jpg"}));
  // Counts the recorded calls of one operation on one exact path.
  auto looks = [&](Operation operation, const std::string& path) {
    auto calls = fs.calls(operation);
    return std::count_if(calls.begin(), calls.end(),
                         [&](const auto& call) { return call.url.path() == path; });
  };
  for (const char* path : {"/src/a.jpg", "/src/b.pdf", "/src/setup.deb", "/src/other.deb"}) {
    SCOPED_TRACE(path);
    // Each entry gets exactly one metadata snapshot, and its volume is taken from that snapshot
    // rather than asked for separately.
    EXPECT_EQ(looks(Operation::metadata, path), 1);
    EXPECT_EQ(looks(Operation::volumeID, path), 0);
  }
  // The destinations do not exist: each folder is looked for once, the
  // names in it never.
  EXPECT_EQ(looks(Operation::fileExists, "/src/Images"), 1);
  // Once /src/Images is known to be absent, no name inside it can clash, so no name in it is
  // checked.
  EXPECT_EQ(looks(Operation::fileExists, "/src/Images/a.jpg"), 0);
  EXPECT_EQ(looks(Operation::fileExists, "/home/u/Documents/PDFs/b.pdf"), 0);

  // A rule that asks for download sources has them read for the files that
  // reach it, and only for those.
  ruleSet.rules.push_back(
      SortRule{.id = "trusted",
               .name = "Trusted",
               .match = MatchCriteria::all({MatchCriteria::fileExtension({"deb"}),
                                            MatchCriteria::downloadedFrom("example.com")}),
               .destination = Destination::relative(DestinationRoot::sourceFolder, "Installers")});
  // Calls are cleared again so the second plan's reads are counted alone.
  fs.clearCalls();
  p = plan();
  EXPECT_EQ(movedNames(p), (std::vector<std::string>{"a.jpg", "b.pdf", "c.jpg", "setup.deb"}));
  EXPECT_EQ(looks(Operation::metadata, "/src/a.jpg"), 1);
  // Both .deb files reach the new rule and get a second metadata read, even other.deb, which has
  // no download source and stays unmoved; a.jpg is still read once.
  EXPECT_EQ(looks(Operation::metadata, "/src/setup.deb"), 2);
  EXPECT_EQ(looks(Operation::metadata, "/src/other.deb"), 2);
}

TEST_F(PlannerTest, EntriesInTheLocalizedStandardOrder) {
  // LC_ALL is pinned for this test so the expected order cannot change with the locale of the
  // machine running it.
  ScopedEnvironment noLocale("LC_ALL", "C.UTF-8");
  for (const char* name : {"file10", "file2", "File1", "b", "C", "f", "\u00e9", "e", "a-1", "a 1",
                           "report", "Report", "10", "9"}) {
    file(std::string("/src/") + name);
  }
  std::vector<std::string> names;
  for (const auto& s : plan().skipped) names.push_back(s.url.lastPathComponent());
  // No name matches a rule, so the skipped list shows the bare order: numbers by value, letters
  // without regard to case or accent, a lowercase name before its uppercase twin when nothing else
  // differs.
  EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "a 1", "a-1", "b", "C", "e", "\u00e9", "f",
                                             "File1", "file2", "file10", "Report", "report"}));
}

TEST_F(PlannerTest, NamesThatDifferLateAreOrderedAlike) {
  ScopedEnvironment noLocale("LC_ALL", "C.UTF-8");
  // These names share a long prefix and differ only near the end, where digits and case decide the
  // order.
  for (const char* name : {"holiday photos 2023 - part 10", "holiday photos 2023 - part 9b",
                           "holiday photos 2023 - part 9", "Holiday Photos 2023 - Part 9",
                           "holiday photos 2023", "holiday photos 2023 - part 1"}) {
    file(std::string("/src/") + name);
  }
  std::vector<std::string> names;
  for (const auto& s : plan().skipped) names.push_back(s.url.lastPathComponent());
  // A prefix sorts first, 9 before 9b before 10, and "Holiday Photos" precedes its lowercase twin.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "holiday photos 2023", "holiday photos 2023 - part 1",
                       "Holiday Photos 2023 - Part 9", "holiday photos 2023 - part 9",
                       "holiday photos 2023 - part 9b", "holiday photos 2023 - part 10"}));
}

TEST_F(PlannerTest, DepthZeroActsAsOne) {
  // A depth of zero still lists the source, but descends no further than depth 1.
  configuration.maxDepth = 0;
  file("/src/sub/a.jpg");
  SortPlan p = plan();
  ASSERT_EQ(p.skipped.size(), 1u);
  // The only entry, the sub folder, is reported as a folder rather than listed.
  EXPECT_EQ(p.skipped[0].reason, SkipReason::isDirectory());
}

TEST_F(PlannerTest, EmptyFolder) {
  // The source exists but holds nothing; the plan is still dated and stamped with the hash.
  fs.addFolder("/src");
  SortPlan p = plan();
  EXPECT_TRUE(p.moves.empty());
  EXPECT_TRUE(p.skipped.empty());
  EXPECT_EQ(p.createdAt, kNow);
  EXPECT_EQ(p.ruleSetHash, kHash);
}

TEST_F(PlannerTest, SourceThatIsNotAFolder) {
  file("/src/a.jpg");
  fs.addFolder("/real");
  fs.addSymbolicLink("/linked", "/real");
  clock = std::make_shared<FixedDateProvider>(kNow, 1);
  // A file, a link to a folder, and a path through a missing folder that standardizes to a file
  // are all refused.
  for (const char* source : {"/src/a.jpg", "/linked", "/src/x/../a.jpg"}) {
    try {
      plan(source);
      ADD_FAILURE() << source;
    } catch (const SortError& error) {
      EXPECT_EQ(error.errorCase(), SortError::Case::sourceNotADirectory) << source;
      // The error's location is the standardized source URL, so "/src/x/../a.jpg" is reported as
      // /src/a.jpg.
      EXPECT_EQ(error.location(), FileURL::fromPath(source, true).standardized());
    }
  }
  EXPECT_EQ(clock->now(), kNow) << "the clock is read only for a folder";

  try {
    // A path that does not exist at all fails as unreadable, not as a non-folder.
    plan("/missing");
    ADD_FAILURE();
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::sourceUnreadable);
  }
}

TEST_F(PlannerTest, ATrashFolderIsNeverPlanned) {
  file("/.Trash/files/a.jpg");
  file("/mnt/usb/.Trash/files/album/b.jpg");
  clock = std::make_shared<FixedDateProvider>(kNow, 1);
  // Trash folders on the root volume and on /mnt/usb, and folders inside them, are all refused as
  // sources.
  for (const char* source : {"/.Trash", "/.Trash/files", "/mnt/usb/.Trash/files/album"}) {
    try {
      plan(source);
      ADD_FAILURE() << source;
    } catch (const SortError& error) {
      // Here the location compared is the URL exactly as given, not standardized.
      EXPECT_EQ(error, SortError::sourceInTrash(FileURL::fromPath(source, true)));
    }
  }
  EXPECT_EQ(clock->now(), kNow) << "nothing was planned";
  // Nothing in the Trash was moved.
  EXPECT_TRUE(fs.exists("/.Trash/files/a.jpg"));
}

TEST_F(PlannerTest, UnreadableEntriesAreSkippedButTheSourceMustList) {
  configuration.maxDepth = 2;
  file("/src/a.jpg");
  file("/src/b.jpg");
  file("/src/locked/c.jpg");
  file("/src/open/d.jpg");
  // Only the metadata read of a.jpg and the listing of /src/locked fail; every other call
  // proceeds.
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Operation::metadata && call.url.path() == "/src/a.jpg") {
      throw SortError::sourceUnreadable(call.url, "Permission denied");
    }
    if (call.operation == Operation::contentsOfDirectory && call.url.path() == "/src/locked") {
      throw SortError::sourceUnreadable(call.url, "Permission denied");
    }
  };
  SortPlan p = plan();
  // A failed snapshot or a failed subfolder listing costs only that entry: b.jpg and open/d.jpg
  // are still planned.
  EXPECT_EQ(movedNames(p), (std::vector<std::string>{"b.jpg", "d.jpg"}));
  ASSERT_EQ(p.skipped.size(), 2u);
  EXPECT_EQ(p.skipped[0].url.path(), "/src/a.jpg");
  // The skip reason carries the thrown error's description text, "Could not read <path>:
  // <message>".
  EXPECT_EQ(p.skipped[0].reason,
            SkipReason::metadataUnreadable("Could not read /src/a.jpg: Permission denied"));
  // The folder is reported by its directory URL, with a trailing slash.
  EXPECT_EQ(p.skipped[1].url.absoluteString(), "file:///src/locked/");
  EXPECT_EQ(p.skipped[1].reason,
            SkipReason::contentsUnreadable("Could not read /src/locked: Permission denied"));

  // Now the source's own listing fails too, and that failure ends the plan rather than becoming a
  // skip.
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Operation::contentsOfDirectory) {
      throw SortError::sourceUnreadable(call.url, "Permission denied");
    }
  };
  EXPECT_THROW(plan(), SortError);
}

TEST_F(PlannerTest, FailuresThatEndTheScan) {
  file("/src/a.jpg");
  // Unlike a failed snapshot, any volumeID call that throws ends the whole scan.
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Operation::volumeID) throw SortError::sourceUnreadable(call.url, "gone");
  };
  EXPECT_THROW(plan(), SortError);

  // The volume failure is removed so the collision case below runs on its own.
  fs.beforeCall = nullptr;
  file("/src/Images/a.jpg");
  // a.jpg and "a 2" through "a 1000" are all taken, so the resolver finds no free name among the
  // suffixes it tries and the plan fails.
  for (int n = 2; n <= 1000; ++n) file("/src/Images/a " + std::to_string(n) + ".jpg");
  try {
    plan();
    ADD_FAILURE();
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::collisionUnresolvable);
  }
}

// A file whose snapshot could name no volume has its volume asked for
// again: named now, its move is planned as its volumes say, never taken for
// one between volumes; not named, the scan ends with that failure, although
// a file whose facts cannot be read is only skipped.
TEST_F(PlannerTest, AFileWhoseVolumeCannotBeNamedEndsTheScan) {
  file("/src/a.jpg");
  file("/src/b.mov");
  file("/src/c.jpg");
  fs.snapshotsWithoutVolume = {"/src/b.mov", "/src/c.jpg"};
  SortPlan p = plan();
  ASSERT_EQ(movedNames(p), (std::vector<std::string>{"a.jpg", "b.mov", "c.jpg"}));
  EXPECT_EQ(p.moves[0].strategy, MoveStrategy::sameVolumeMove);
  EXPECT_EQ(p.moves[1].strategy, MoveStrategy::crossVolumeCopyVerifyTrash);
  EXPECT_EQ(p.moves[2].strategy, MoveStrategy::sameVolumeMove);

  // c.jpg's snapshot named no volume, so its volume is asked for again; that call now fails.
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Operation::volumeID && call.url.path() == "/src/c.jpg") {
      throw SortError::sourceUnreadable(call.url, "No such device");
    }
  };
  try {
    plan();
    ADD_FAILURE() << "planned";
  } catch (const SortError& error) {
    EXPECT_EQ(error,
              SortError::sourceUnreadable(FileURL::fromPath("/src/c.jpg"), "No such device"));
    // The description reads "Could not read <path>: <message>", the same format a skip reason
    // uses.
    EXPECT_EQ(error.errorDescription(), "Could not read /src/c.jpg: No such device");
  }
}

// No file is placed by a pattern that did not finish: one name that runs
// a pattern out of its time limit ends the scan with a rule error, where a
// pattern given up as "no match" would move the files a "not" must keep,
// or hand a file to a later rule.
TEST_F(PlannerTest, APatternThatRunsOutOfTimeOnANameEndsTheScan) {
  // Makes a rule with an explicit priority whose destination folder inside the source is named by
  // its id.
  auto byName = [](const std::string& id, int64_t priority, MatchCriteria match) {
    return SortRule{.id = id,
                    .name = "Rule " + id,
                    .priority = priority,
                    .match = std::move(match),
                    .destination = Destination::relative(DestinationRoot::sourceFolder, id)};
  };
  // The nested (a+)+ takes exponentially long to reject a long run of a's followed by a character
  // that breaks the match, which makes the time limit run out; keep-N names match quickly.
  const std::string keepers = "^(keep-\\d|(a+)+)\\.txt$";
  // The first branch runs away on the same kind of name; ^z matches names such as zeta at once.
  const std::string runawayOrZ = "^(a+)+$|^z";
  struct Case {
    const char* label;
    std::string folder;
    std::vector<SortRule> rules;
    std::vector<std::string> names;
    // What moves, and by which rule, while no name runs a pattern out.
    std::vector<std::pair<std::string, std::string>> moved;
    std::string runawayName;
    std::string ruleName;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"a not that keeps files where they are",
       "/keep",
       {byName("outsiders", 1,
               MatchCriteria::not_(MatchCriteria::nameMatches(RegexPattern(keepers))))},
       {"keep-1.txt", "keep-2.txt", "keep-3.txt", "keep-4.txt", "keep-5.txt", "keep-6.txt",
        "notes.txt"},
       {{"notes.txt", "outsiders"}},
       std::string(36, 'a') + "!.txt",
       "Rule outsiders",
       keepers},
      {"a later rule that would take the file",
       "/later",
       {byName("first", 1, MatchCriteria::nameMatches(RegexPattern(runawayOrZ))),
        byName("z", 2, MatchCriteria::nameMatches(RegexPattern("^z")))},
       {"zeta"},
       {{"zeta", "first"}},
       std::string(36, 'a') + "b",
       "Rule first",
       runawayOrZ},
  };
  // Each case uses its own folder, so files from one case never enter another's plan.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ruleSet.rules = c.rules;
    // Without the runaway name the plan succeeds: the keep files stay under the not, and zeta goes
    // to the higher-priority rule.
    for (const std::string& name : c.names) file(c.folder + "/" + name);
    std::vector<std::pair<std::string, std::string>> moved;
    for (const PlannedMove& m : plan(c.folder).moves) {
      moved.emplace_back(m.source.lastPathComponent(), m.matchedRuleID);
    }
    EXPECT_EQ(moved, c.moved);

    // Adding one runaway name to the same folder must turn that successful plan into an error.
    file(c.folder + "/" + c.runawayName);
    try {
      SortPlan p = plan(c.folder);
      ADD_FAILURE() << "planned " << p.moves.size() << " moves";
    } catch (const SortError& error) {
      // The error names the rule, its pattern and the file whose name ran out of time.
      EXPECT_EQ(error,
                SortError::namePatternTimedOut(c.ruleName, c.pattern,
                                               FileURL::fromPath(c.folder + "/" + c.runawayName)))
          << error.errorDescription();
    }
  }
}

TEST_F(PlannerTest, UnreadableMessagesAreKeptValidUtf8) {
  file("/src/a.jpg");
  // The thrown error names a path holding the byte 0xFF, which is not valid UTF-8, instead of the
  // path being read.
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Operation::metadata && call.url.path() == "/src/a.jpg") {
      throw SortError::sourceUnreadable(FileURL::fromPath("/src/\xff"), "bad");
    }
  };
  SortPlan p = plan();
  ASSERT_EQ(p.skipped.size(), 1u);
  // The invalid byte is replaced with U+FFFD, so the stored reason text stays valid UTF-8.
  EXPECT_EQ(p.skipped[0].reason.text(), "Could not read /src/\uFFFD: bad");
}

// A default Configuration lists one level, uses the default safety policy and takes its roots from
// DirectoryRoots::current().
TEST(PlannerConfigurationTest, DefaultsAndEquality) {
  Planner::Configuration configuration;
  EXPECT_EQ(configuration.maxDepth, 1);
  EXPECT_EQ(configuration.safety, SafetyPolicy());
  EXPECT_EQ(configuration.roots, DirectoryRoots::current());

  // Gives a copy of the defaults with one field altered by the lambda.
  auto with = [&](auto change) { return testing::changed(configuration, change); };
  // Each entry changes a single field from the defaults, so every field has to count for the
  // entries to be told apart.
  testing::expectDistinctValuesAndHashes<Planner::Configuration>({
      {"defaults", configuration},
      {"maxDepth", with([](auto& c) { c.maxDepth = 2; })},
      {"safety", with([](auto& c) { c.safety.skipHiddenFiles = false; })},
      {"roots",
       with([](auto& c) { c.roots = DirectoryRoots(FileURL::fromPath("/elsewhere", true)); })},
  });
}

}  // namespace
}  // namespace rozuzed
