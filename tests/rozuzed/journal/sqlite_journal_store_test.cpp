/*
 * Exercises `SQLiteJournalStore` on real files in a temporary folder. It covers the schema a new
 * file gets, migration of older schemas, the durability settings with and without a write-ahead
 * log, and the refusal of damaged, read-only, moved or newer files without changing their bytes.
 * It also covers skipping rows that cannot be read, how plans are stored and checkpointed, and use
 * by two processes. The helpers write raw rows through `SqliteDatabase`, which lets a test hold
 * rows the store itself would never write. `storedBytes` snapshots the file and its log, so a test
 * can prove a call wrote nothing. `SyncCountingVfs` wraps one of SQLite's VFSs to count the syncs
 * made to each kind of file.
 */
#include "rozuzed/journal/sqlite_journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "helper_process.h"
#include "rozuzed/model/plan_coding.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using Arguments = std::vector<SqlValue>;
using Row = std::map<std::string, SqlValue>;
using Opening = SQLiteJournalStore::Opening;

// The run id shared by the legacy rows and by `committedEntryRow`, so `store.entries` on it finds
// the rows written by hand.
const std::string kRunId = "AAAAAAAA-0000-4000-8000-000000000001";

// The description of the journalUnavailable that `body` throws, or what
// else happened.
std::string journalFailure(const std::function<void()>& body) {
  // Turns every outcome into one comparable string: "no failure", the description of a
  // `journalUnavailable`, "another SortError", or "foreign failure: " followed by the exception's
  // text.
  try {
    body();
    return "no failure";
  } catch (const SortError& error) {
    if (error.errorCase() != SortError::Case::journalUnavailable) return "another SortError";
    return error.errorDescription();
  } catch (const std::exception& error) {
    return std::string("foreign failure: ") + error.what();
  }
}

// What opening the journal at `file` fails with. Opened meanwhile, the
// constructor and a checkpoint must succeed and every later use fail alike.
std::string openingFailure(const std::string& file, Opening opening) {
  // Opening at once can only fail in the constructor. Opening meanwhile must let the constructor
  // and a checkpoint pass, after which a read and a write are tried. Equal failures collapse into
  // one message; different ones are joined, e.g. "A, then B".
  if (opening == Opening::atOnce) {
    return journalFailure([&] { SQLiteJournalStore store(FileURL::fromPath(file)); });
  }
  std::optional<SQLiteJournalStore> store;
  std::string made = journalFailure(
      [&] { store.emplace(FileURL::fromPath(file), SqliteDatabase::OpenOptions{}, opening); });
  if (!store) return "the constructor: " + made;
  std::string checkpointed = journalFailure([&] { store->checkpoint(); });
  if (checkpointed != "no failure") return "the checkpoint: " + checkpointed;
  std::string first = journalFailure([&] { store->recentBatches(5); });
  std::string second = journalFailure([&] { store->beginRun(RunRecord{.startedAt = 1}, {}); });
  return first == second ? first : first + ", then " + second;
}

// Only standard output is captured, so callers append `2>&1` to see the tool's errors. The output
// is read in blocks of 4096 bytes until `fread` returns 0.
std::string shellOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  std::size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  pclose(pipe);
  return output;
}

// Columns, `?` marks and arguments are built in one pass over the map, so they line up in its
// sorted key order. For example, {a:1, b:2} gives "INSERT INTO t (a, b) VALUES (?, ?)" with
// arguments [1, 2]. Table and column names are spliced in as text.
void insertRow(SqliteDatabase& db, const std::string& table, const Row& row) {
  std::string columns, marks;
  Arguments arguments;
  for (const auto& [column, value] : row) {
    columns += (columns.empty() ? "" : ", ") + column;
    marks += marks.empty() ? "?" : ", ?";
    arguments.push_back(value);
  }
  db.write([&](SqliteConnection& c) {
    c.execute("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")", arguments);
  });
}

// The row of a committed move of "/d/a" to "/d/Documents/a" in the run
// kRunId, with the columns of the second schema.
Row committedEntryRow(const std::string& id) {
  // Callers overwrite single columns of this row, including `planSequence`, to build each case.
  return {{"id", id},
          {"runId", kRunId},
          {"planSequence", int64_t{0}},
          {"state", std::string("committed")},
          {"strategy", std::string("sameVolumeMove")},
          {"sourcePath", std::string("/d/a")},
          {"destinationPath", std::string("/d/Documents/a")},
          {"sizeBefore", int64_t{3}},
          {"modifiedBefore", 5.0},
          {"sizeAfter", int64_t{3}},
          {"modifiedAfter", 5.0},
          {"matchedRuleId", std::string("rule")},
          {"intentAt", 6.0},
          {"committedAt", 7.0},
          {"completedBy", std::string("run")}};
}

// A plan row of the folder "/d" with `payload` as it is, whatever its form.
void insertPlanRow(SqliteDatabase& db, const Uuid& id, double createdAt, SqlValue payload) {
  insertRow(db, "plan",
            {{"id", id.text()},
             {"createdAt", createdAt},
             {"sourceDirectory", std::string("/d")},
             {"ruleSetHash", std::string("")},
             {"payload", std::move(payload)}});
}

// `COUNT(*)` always yields exactly one integer row, so the value is dereferenced and read as
// `int64_t` directly.
int64_t countRows(SqliteDatabase& db, const std::string& table) {
  return db.write([&](SqliteConnection& c) {
    return std::get<int64_t>(*c.fetchValue("SELECT COUNT(*) FROM " + table));
  });
}

// `sqlite_master` lists indexes as well as tables, so this also checks for an index name.
bool tableExists(SqliteDatabase& db, const std::string& name) {
  return db.write([&](SqliteConnection& c) {
    return c.fetchValue("SELECT 1 FROM sqlite_master WHERE name = ?", Arguments{name}).has_value();
  });
}

// The database file and its write-ahead log, where committed writes may
// still lie.
std::string storedBytes(const std::string& path) {
  // "(none)" stands for an absent file, so a log that appears or vanishes changes the result just
  // as changed bytes do.
  return testing::readFile(path).value_or("(none)") + "|" +
         testing::readFile(path + "-wal").value_or("(none)");
}

// One of SQLite's own VFSs under another name, counting the syncs of the
// databases and write-ahead logs opened through it. Registered once, for
// the life of the test program.
class SyncCountingVfs {
 public:
  // Running totals over every file opened through this VFS; tests read them as differences around
  // a call.
  int databaseSyncs = 0;
  int logSyncs = 0;

  // Keeps one instance per base VFS name, found by a linear search, so a second test asking for
  // the same base reuses the registered VFS instead of registering another under the same name.
  static SyncCountingVfs& over(const std::string& base) {
    for (SyncCountingVfs* made : all()) {
      if (made->baseName_ == base) return *made;
    }
    // Instances are never freed: SQLite keeps the pointer to `vfs_` once it is registered.
    all().push_back(new SyncCountingVfs(base));
    return *all().back();
  }
  std::string name() const { return baseName_ + "-counting-syncs"; }

 private:
  // Members are initialised in declaration order, and `baseName_` comes first, so `base_` and
  // `name()` both see it set.
  explicit SyncCountingVfs(std::string base)
      : baseName_(std::move(base)), base_(sqlite3_vfs_find(baseName_.c_str())), name_(name()) {
    // Copying the whole base struct inherits its version, file size and every method. Only the
    // name, the app data, the list link and the file-opening entry are replaced below.
    vfs_ = *base_;
    vfs_.zName = name_.c_str();
    // Lets the static callbacks find this instance through `self`.
    vfs_.pAppData = this;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    // The base's own operations may read its own data: each is handed the base.
    vfs_.xDelete = [](sqlite3_vfs* vfs, const char* path, int syncFolder) {
      sqlite3_vfs* base = self(vfs).base_;
      return base->xDelete(base, path, syncFolder);
    };
    vfs_.xAccess = [](sqlite3_vfs* vfs, const char* path, int flags, int* result) {
      sqlite3_vfs* base = self(vfs).base_;
      return base->xAccess(base, path, flags, result);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* vfs, const char* path, int size, char* out) {
      sqlite3_vfs* base = self(vfs).base_;
      return base->xFullPathname(base, path, size, out);
    };
    // Registered with makeDflt 0, so only connections that name this VFS use it.
    sqlite3_vfs_register(&vfs_, 0);
  }

  // A function-local static registry, also searched by `sync`, which is handed only the file and
  // not the VFS.
  static std::vector<SyncCountingVfs*>& all() {
    static std::vector<SyncCountingVfs*> made;
    return made;
  }
  static SyncCountingVfs& self(sqlite3_vfs* vfs) {
    return *static_cast<SyncCountingVfs*>(vfs->pAppData);
  }
  // The file as the base opened it, with the base's methods (which differ
  // by the kind of file) but for a sync that counts first.
  static int open(sqlite3_vfs* vfs, sqlite3_filename path, sqlite3_file* file, int flags,
                  int* outFlags) {
    SyncCountingVfs& counting = self(vfs);
    // The base fills in `file`, including its method table; only that table is swapped afterwards.
    const int rc = counting.base_->xOpen(counting.base_, path, file, flags, outFlags);
    // A failed open, or one where the base set no methods, leaves nothing to wrap.
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    // One copied table is kept per distinct base table, made on first sight and reused for every
    // later file that shares it. The copies must outlive every file pointing at them.
    auto& methods = counting.counted_[file->pMethods];
    if (!methods) {
      methods = std::make_unique<sqlite3_io_methods>(*file->pMethods);
      methods->xSync = &sync;
      // Keyed by the copy, so `sync` can recover the base's own sync for a file that now points at
      // the copy.
      counting.baseSyncs_[methods.get()] = file->pMethods->xSync;
    }
    file->pMethods = methods.get();
    // The open flags say whether the file is a main database or a log. An entry for a reused
    // `sqlite3_file` address is simply overwritten at the next open.
    counting.kinds_[file] = flags;
    return rc;
  }
  // Looks for the instance that owns the file's method table, counts the sync by the kind of file,
  // then forwards it. Files of other kinds are synced but counted as neither.
  static int sync(sqlite3_file* file, int flags) {
    for (SyncCountingVfs* counting : all()) {
      auto baseSync = counting->baseSyncs_.find(file->pMethods);
      if (baseSync == counting->baseSyncs_.end()) continue;
      const int kind = counting->kinds_[file];
      if (kind & SQLITE_OPEN_WAL) ++counting->logSyncs;
      if (kind & SQLITE_OPEN_MAIN_DB) ++counting->databaseSyncs;
      return baseSync->second(file, flags);
    }
    // No instance owns this table, so the sync is reported as failed.
    return SQLITE_IOERR_FSYNC;
  }

  std::string baseName_;
  sqlite3_vfs* base_;
  std::string name_;
  sqlite3_vfs vfs_{};
  // Owns the copied method tables, keyed by the base table each was copied from.
  std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> counted_;
  std::map<const sqlite3_io_methods*, int (*)(sqlite3_file*, int)> baseSyncs_;
  std::map<sqlite3_file*, int> kinds_;
};

// Each test gets a fresh temporary folder. `path` lies in a subfolder that does not exist yet, so
// opening the store must create it.
class SQLiteJournalStoreTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::string path = folder / "RozuZed/rozuzed.sqlite";
  FileURL url = FileURL::fromPath(path);
};

TEST_F(SQLiteJournalStoreTest, ANewFileGetsExactlyTheCurrentSchema) {
  SQLiteJournalStore store(url);
  // Compares the tool's `.schema` output exactly, so any change to a column, type, index or table
  // order fails here.
  EXPECT_EQ(shellOutput("sqlite3 -readonly '" + path + "' .schema 2>&1"),
            "CREATE TABLE schema_migration (identifier TEXT NOT NULL PRIMARY KEY);\n"
            "CREATE TABLE IF NOT EXISTS \"plan\" (\"id\" TEXT NOT NULL PRIMARY KEY, "
            "\"createdAt\" DOUBLE NOT NULL, \"sourceDirectory\" TEXT NOT NULL, "
            "\"ruleSetHash\" TEXT NOT NULL, \"payload\" BLOB NOT NULL);\n"
            "CREATE TABLE IF NOT EXISTS \"run\" (\"id\" TEXT NOT NULL PRIMARY KEY, "
            "\"kind\" TEXT NOT NULL, \"state\" TEXT NOT NULL, \"planId\" TEXT, "
            "\"reversesRunId\" TEXT, \"sourceDirectory\" TEXT, \"startedAt\" DOUBLE NOT NULL, "
            "\"finishedAt\" DOUBLE, \"ownerBootSession\" TEXT NOT NULL, "
            "\"ownerPid\" INTEGER NOT NULL, \"ownerStartedAt\" DOUBLE NOT NULL, "
            "\"appliedPlan\" BLOB);\n"
            "CREATE INDEX \"run_on_state\" ON \"run\"(\"state\");\n"
            "CREATE TABLE IF NOT EXISTS \"entry\" (\"id\" TEXT NOT NULL PRIMARY KEY, "
            "\"runId\" TEXT NOT NULL, \"planSequence\" INTEGER NOT NULL, \"state\" TEXT NOT NULL, "
            "\"strategy\" TEXT NOT NULL, \"sourcePath\" TEXT NOT NULL, "
            "\"destinationPath\" TEXT NOT NULL, \"tempPath\" TEXT, \"trashedSourcePath\" TEXT, "
            "\"sizeBefore\" INTEGER NOT NULL, \"modifiedBefore\" DOUBLE NOT NULL, "
            "\"sourceHash\" TEXT, \"sizeAfter\" INTEGER, \"modifiedAfter\" DOUBLE, "
            "\"matchedRuleId\" TEXT NOT NULL, \"reversesEntryId\" TEXT, \"undoneAt\" DOUBLE, "
            "\"intentAt\" DOUBLE NOT NULL, \"committedAt\" DOUBLE, \"completedBy\" TEXT, "
            "\"attentionReason\" TEXT, \"deviceAfter\" INTEGER, \"inodeAfter\" INTEGER);\n"
            "CREATE INDEX \"entry_on_runId\" ON \"entry\"(\"runId\");\n"
            "CREATE INDEX \"entry_on_state\" ON \"entry\"(\"state\");\n"
            "CREATE TABLE IF NOT EXISTS \"createdFolder\" (\"id\" TEXT NOT NULL PRIMARY KEY, "
            "\"runId\" TEXT NOT NULL, \"path\" TEXT NOT NULL);\n"
            "CREATE INDEX \"createdFolder_on_runId\" ON \"createdFolder\"(\"runId\");\n"
            "CREATE TABLE IF NOT EXISTS \"volume\" (\"id\" TEXT NOT NULL PRIMARY KEY, "
            "\"runId\" TEXT NOT NULL, \"folder\" TEXT NOT NULL, \"top\" TEXT NOT NULL, "
            "\"identity\" TEXT NOT NULL);\n"
            "CREATE INDEX \"volume_on_runId\" ON \"volume\"(\"runId\");\n");

  auto db = SqliteDatabase::open(path);
  // A new file records all four migration steps as applied.
  EXPECT_EQ(db->appliedMigrations(), (std::vector<std::string>{"v1", "v2", "v3", "v4"}));
}

TEST_F(SQLiteJournalStoreTest, CommitsGoThroughAWriteAheadLogSyncedAtEachCommit) {
  SQLiteJournalStore store(url);
  // A fresh file is put into write-ahead mode. The pair also holds a second setting, which the
  // test requires too.
  EXPECT_EQ(store.durabilitySettings(), (SQLiteJournalStore::DurabilitySettings{"wal", 2}));
  // The mode is the file's own: a second connection finds it.
  SQLiteJournalStore second(url);
  EXPECT_EQ(second.durabilitySettings(), (SQLiteJournalStore::DurabilitySettings{"wal", 2}));
}

TEST_F(SQLiteJournalStoreTest, WhereTheLogCannotBeUsedTheRollbackJournalSyncsMore) {
  // SQLite's dotfile-locking VFS, what a file system without POSIX locks
  // would need, maps no shared memory, so SQLite refuses it the log.
  SQLiteJournalStore store(url, {.vfs = "unix-dotfile"});
  EXPECT_EQ(store.durabilitySettings(), (SQLiteJournalStore::DurabilitySettings{"delete", 3}));
  RunRecord run{.startedAt = 1};
  JournalEntry intent{.runID = run.id};
  store.beginRun(run, {intent});
  EXPECT_EQ(store.run(run.id), run);
  EXPECT_EQ(store.entries(run.id), std::vector<JournalEntry>{intent});
  // In rollback mode no `-wal` file is ever made beside the database.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// A first-schema file holds a plan and three old entries: two in batch kRunId, written out of
// order, and one in a batch with no plan. Opening it must turn each batch into a legacy run, move
// the entries into `entry`, and drop the old table and its index.
TEST_F(SQLiteJournalStoreTest, ALegacyJournalBecomesLegacyRunsAndCommittedEntries) {
  {
    auto db = SqliteDatabase::open(folder / "legacy.sqlite");
    // Only the first migration step runs, which leaves the file in the first schema.
    db->migrate({SQLiteJournalStore::migrator().front()});
    insertRow(*db, "plan",
              {{"id", kRunId},
               {"createdAt", 1.0},
               {"sourceDirectory", std::string("/home/u/Downloads")},
               {"ruleSetHash", std::string("h")},
               {"payload", SqlBlob{"{}"}}});
    // Sizes follow the sequence, so sequence 1 has 10 bytes before and 11 after, and sequence 0
    // has 0 and 1. The read-back fingerprints can then be traced to their row.
    auto legacy = [](const std::string& id, const std::string& batch, int64_t sequence,
                     double performedAt, SqlValue trashed, SqlValue hash, SqlValue undone) {
      return Row{{"id", id},
                 {"batchId", batch},
                 {"sequence", sequence},
                 {"performedAt", performedAt},
                 {"strategy", std::string("crossVolumeCopyVerifyTrash")},
                 {"originalPath", "/home/u/Downloads/f" + std::to_string(sequence)},
                 {"finalPath", "/Volumes/x/f" + std::to_string(sequence)},
                 {"trashedOriginalPath", trashed},
                 {"sizeBefore", sequence * 10},
                 {"modifiedBefore", 500.5},
                 {"sizeAfter", sequence * 10 + 1},
                 {"modifiedAfter", 600.25},
                 {"contentHash", hash},
                 {"matchedRuleId", std::string("rule")},
                 {"undoneAt", undone}};
    };
    const std::string orphan = "BBBBBBBB-0000-4000-8000-000000000002";
    insertRow(*db, "journalEntry",
              legacy("00000000-0000-4000-8000-00000000000A", kRunId, 1, 30.0,
                     std::string("/trash/f1"), std::string("ff"), 40.0));
    insertRow(*db, "journalEntry",
              legacy("00000000-0000-4000-8000-00000000000B", kRunId, 0, 10.0, SqlValue(),
                     SqlValue(), SqlValue()));
    insertRow(*db, "journalEntry",
              legacy("00000000-0000-4000-8000-00000000000C", orphan, 0, 20.0, SqlValue(),
                     SqlValue(), SqlValue()));
  }
  FileURL legacyURL = FileURL::fromPath(folder / "legacy.sqlite");
  SQLiteJournalStore store(legacyURL);

  auto withPlan = store.run(*Uuid::parse(kRunId));
  ASSERT_TRUE(withPlan);
  // The run's start and end are the earliest (10) and latest (30) `performedAt` of its entries.
  // The plan row with the same id supplies the plan and the source folder.
  EXPECT_EQ(*withPlan, (RunRecord{.id = *Uuid::parse(kRunId),
                                  .kind = RunKind::apply,
                                  .state = RunState::legacy,
                                  .planID = Uuid::parse(kRunId),
                                  .sourceDirectory = FileURL::fromPath("/home/u/Downloads", true),
                                  .startedAt = 10.0,
                                  .finishedAt = 30.0,
                                  .owner = {"", 0, 0}}));
  auto withoutPlan = store.run(*Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002"));
  ASSERT_TRUE(withoutPlan);
  EXPECT_EQ(withoutPlan->state, RunState::legacy);
  EXPECT_FALSE(withoutPlan->planID);
  EXPECT_FALSE(withoutPlan->sourceDirectory);
  EXPECT_EQ(withoutPlan->startedAt, 20.0);
  // A batch of one entry starts and finishes at that entry's time.
  EXPECT_EQ(withoutPlan->finishedAt, 20.0);

  auto entries = store.entries(*Uuid::parse(kRunId));
  ASSERT_EQ(entries.size(), 2u);
  // Entries come back in `planSequence` order, not insertion order. Each entry's intent and commit
  // times are both its `performedAt`.
  EXPECT_EQ(entries[0], (JournalEntry{.id = *Uuid::parse("00000000-0000-4000-8000-00000000000B"),
                                      .runID = *Uuid::parse(kRunId),
                                      .planSequence = 0,
                                      .state = EntryState::committed,
                                      .strategy = MoveStrategy::crossVolumeCopyVerifyTrash,
                                      .sourceURL = FileURL::fromPath("/home/u/Downloads/f0"),
                                      .destinationURL = FileURL::fromPath("/Volumes/x/f0"),
                                      .fingerprintBefore = {0, 500.5},
                                      .fingerprintAfter = FileFingerprint{1, 600.25},
                                      .matchedRuleID = "rule",
                                      .intentAt = 10.0,
                                      .committedAt = 10.0,
                                      .completedBy = CompletionSource::run}));
  EXPECT_EQ(entries[1], (JournalEntry{.id = *Uuid::parse("00000000-0000-4000-8000-00000000000A"),
                                      .runID = *Uuid::parse(kRunId),
                                      .planSequence = 1,
                                      .state = EntryState::committed,
                                      .strategy = MoveStrategy::crossVolumeCopyVerifyTrash,
                                      .sourceURL = FileURL::fromPath("/home/u/Downloads/f1"),
                                      .destinationURL = FileURL::fromPath("/Volumes/x/f1"),
                                      .trashedSourceURL = FileURL::fromPath("/trash/f1"),
                                      .fingerprintBefore = {10, 500.5},
                                      .sourceHash = ContentHash{"ff"},
                                      .fingerprintAfter = FileFingerprint{11, 600.25},
                                      .matchedRuleID = "rule",
                                      .undoneAt = 40.0,
                                      .intentAt = 30.0,
                                      .committedAt = 30.0,
                                      .completedBy = CompletionSource::run}));

  auto batches = store.recentBatches(50);
  ASSERT_EQ(batches.size(), 2u);
  // The orphan batch, performed at 20, is listed before the batch performed at 10.
  EXPECT_EQ(batches[0].id, withoutPlan->id);
  // Two moves, one of them undone.
  EXPECT_EQ(batches[1], (BatchSummary{.id = withPlan->id,
                                      .kind = RunKind::apply,
                                      .state = RunState::legacy,
                                      .performedAt = 10.0,
                                      .sourceDirectory = withPlan->sourceDirectory,
                                      .moveCount = 2,
                                      .undoneCount = 1}));

  auto db = SqliteDatabase::open(folder / "legacy.sqlite");
  EXPECT_FALSE(tableExists(*db, "journalEntry"));
  EXPECT_FALSE(tableExists(*db, "journalEntry_on_batchId"));
  // All three old rows survive, including the one whose batch has no plan.
  EXPECT_EQ(countRows(*db, "entry"), 3);
  EXPECT_EQ(db->appliedMigrations(), (std::vector<std::string>{"v1", "v2", "v3", "v4"}));
}

// A journal written before entries kept the inode of their file and runs
// their folders: its entries read back without an inode, which undo then
// does without, and its runs without folders.
TEST_F(SQLiteJournalStoreTest, AJournalOfTheSecondSchemaIsReadAndThenKeepsTheNewFacts) {
  const std::string entryID = "00000000-0000-4000-8000-00000000000E";
  // Made here because `SqliteDatabase::open` is used before any store could create the folder.
  std::filesystem::create_directories(folder / "RozuZed");
  {
    auto db = SqliteDatabase::open(path);
    const auto& steps = SQLiteJournalStore::migrator();
    // Applies the first two steps only, which gives the second schema.
    db->migrate({steps.begin(), steps.begin() + 2});
    insertRow(*db, "entry", committedEntryRow(entryID));
  }
  SQLiteJournalStore store(url);
  const Uuid runID = *Uuid::parse(kRunId);
  auto old = store.entries(runID);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].fingerprintAfter, (FileFingerprint{3, 5.0}));
  EXPECT_FALSE(old[0].inodeAfter);
  EXPECT_TRUE(store.createdFolders(runID).empty());

  // Inode numbers use all 64 bits.
  JournalEntry fresh = old[0];
  // The value exceeds the largest signed 64-bit integer, so it only round-trips if all 64 bits
  // survive storage.
  fresh.inodeAfter = FileInode{1ull << 63};
  const FileURL documents = FileURL::fromPath("/d/Documents", true);
  const FileURL inner = FileURL::fromPath("/d/Documents/Old", true);
  // `documents` is given twice yet read back once, and folders come back in first-seen order.
  store.commit({fresh}, {}, {runID, {documents, inner, documents}});
  EXPECT_EQ(store.entries(runID), std::vector<JournalEntry>{fresh});
  EXPECT_EQ(store.createdFolders(runID), (std::vector<FileURL>{documents, inner}));
}

// Entries once kept the device number of their file beside its inode. A
// mount hands device numbers out anew, so the journal neither writes one
// nor reads back what earlier entries hold: such an entry reads as its
// inode alone, and keeps its row as it was.
TEST_F(SQLiteJournalStoreTest, NoDeviceNumberIsWrittenOrReadBack) {
  const std::string earlierID = "00000000-0000-4000-8000-00000000000D";
  const Uuid runID = *Uuid::parse(kRunId);
  { SQLiteJournalStore store(url); }
  {
    auto db = SqliteDatabase::open(path);
    Row row = committedEntryRow(earlierID);
    row["deviceAfter"] = int64_t{1792};
    row["inodeAfter"] = int64_t{12};
    insertRow(*db, "entry", row);
  }
  JournalEntry written{.runID = runID,
                       .planSequence = 1,
                       .state = EntryState::committed,
                       .sourceURL = FileURL::fromPath("/d/b"),
                       .destinationURL = FileURL::fromPath("/d/Documents/b"),
                       .fingerprintBefore = {4, 5.0},
                       .fingerprintAfter = FileFingerprint{4, 5.0},
                       .inodeAfter = FileInode{13},
                       .matchedRuleID = "rule",
                       .intentAt = 6.0,
                       .committedAt = 7.0,
                       .completedBy = CompletionSource::run};
  {
    SQLiteJournalStore store(url);
    store.commit({written}, {});
    auto entries = store.entries(runID);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].inodeAfter, FileInode{12});
    EXPECT_EQ(entries[1], written);
    // Marking the earlier entry undone rewrites its row, yet its device column keeps the old
    // value, as checked below.
    store.markUndone({entries[0].id}, 8.0);
  }
  auto db = SqliteDatabase::open(path);
  auto devices = db->write([&](SqliteConnection& c) {
    return c.fetchAll("SELECT deviceAfter FROM entry ORDER BY planSequence");
  });
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].integer("deviceAfter"), 1792) << "an earlier entry keeps its row";
  // The journal's own entry has no device number.
  EXPECT_TRUE(devices[1].isNull("deviceAfter"));
}

TEST_F(SQLiteJournalStoreTest, ReopeningAndReadingChangeNothing) {
  RunRecord run{.startedAt = 1, .owner = currentProcessIdentity()};
  SortPlan plan{.createdAt = 2, .sourceDirectory = FileURL::fromPath("/d", true)};
  run.appliedPlan = AppliedPlan::from(plan);
  {
    SQLiteJournalStore store(url);
    store.save(plan);
    store.beginRun(run, {JournalEntry{.runID = run.id, .state = EntryState::needsAttention}});
  }
  // Everything written is read back in a second store; the file and its log must then hold the
  // same bytes, so opening and reading neither migrate, checkpoint nor write.
  auto before = storedBytes(path);
  {
    SQLiteJournalStore store(url);
    EXPECT_EQ(store.run(run.id), run);
    EXPECT_EQ(store.runs(RunState::running).size(), 1u);
    EXPECT_EQ(store.entries(run.id).size(), 1u);
    EXPECT_EQ(store.recentBatches(5).size(), 1u);
    EXPECT_EQ(store.entriesNeedingAttention().size(), 1u);
    EXPECT_EQ(store.plan(plan.id), plan);
    EXPECT_EQ(store.recentPlans(5).size(), 1u);
    store.durabilitySettings();
  }
  EXPECT_EQ(storedBytes(path), before);
}

TEST_F(SQLiteJournalStoreTest, FilesThatCannotServeAsTheJournalAreRefusedUntouched) {
  std::string good;
  {
    // The good file is built in a scratch folder with 200 entries, so that it spans several pages
    // that the cases below can cut.
    testing::TemporaryFolder scratch;
    {
      SQLiteJournalStore store(FileURL::fromPath(scratch / "good.sqlite"));
      RunRecord run{.startedAt = 1};
      std::vector<JournalEntry> many;
      for (int i = 0; i < 200; ++i)
        many.push_back(JournalEntry{.runID = run.id, .planSequence = i});
      store.beginRun(run, many);
    }
    // Read after the store is closed, when the file alone holds the data.
    good = *testing::readFile(scratch / "good.sqlite");
  }
  struct Case {
    std::string name;
    std::string contents;
    std::string message;
  };
  const Case cases[] = {
      {"garbage", std::string(5000, 'x'), "Journal unavailable: file is not a database"},
      {"text", "hello", "Journal unavailable: file is not a database"},
      {"truncated header", good.substr(0, 100),
       "Journal unavailable: database disk image is malformed"},
      {"truncated schema", good.substr(0, 6000),
       "Journal unavailable: database disk image is malformed"},
      {"cut to a third", good.substr(0, good.size() / 3),
       "Journal unavailable: database disk image is malformed"},
      {"cut by its last page", good.substr(0, good.size() - 4096),
       "Journal unavailable: database disk image is malformed"},
  };
  // Each case runs under both kinds of opening, and the file must keep its exact bytes after being
  // refused.
  for (Opening opening : {Opening::atOnce, Opening::meanwhile}) {
    SCOPED_TRACE(opening == Opening::atOnce ? "at once" : "meanwhile");
    for (const Case& c : cases) {
      std::string file = folder / (c.name + ".sqlite");
      testing::writeFile(file, c.contents);
      EXPECT_EQ(openingFailure(file, opening), c.message) << c.name;
      EXPECT_EQ(testing::readFile(file), c.contents) << c.name;
    }
  }
}

// The log a process left beside the file still answers for the first page,
// so the file cut short opens as if whole; every read of a lost page would
// fail, on every launch and every sort.
TEST_F(SQLiteJournalStoreTest, AFileCutShortBehindItsLogIsRefusedUntouched) {
  const std::string cut = folder / "cut/rozuzed.sqlite";
  std::filesystem::create_directories(folder / "cut");
  {
    SQLiteJournalStore store(url);
    RunRecord run{.startedAt = 1};
    std::vector<JournalEntry> many;
    for (int i = 0; i < 2000; ++i) {
      many.push_back(JournalEntry{.runID = run.id,
                                  .planSequence = i,
                                  .sourceURL = FileURL::fromPath("/d/" + std::to_string(i))});
    }
    store.beginRun(run, many);
    // The checkpoint moves the 2000 entries into the file, so cutting the file loses pages that no
    // log can supply.
    store.checkpoint();
    // This later commit leaves a log that holds the first page, which the cut copy keeps beside
    // it.
    store.beginRun(RunRecord{.startedAt = 2}, {});
    const std::string whole = *testing::readFile(path);
    testing::writeFile(cut, whole.substr(0, whole.size() / 3));
    std::filesystem::copy_file(path + "-wal", cut + "-wal");
  }
  const std::string before = storedBytes(cut);
  for (Opening opening : {Opening::atOnce, Opening::meanwhile}) {
    EXPECT_EQ(openingFailure(cut, opening),
              "Journal unavailable: database disk image is malformed");
    // Neither the cut file nor its log may change, for both kinds of opening.
    EXPECT_EQ(storedBytes(cut), before);
  }
}

// Whichever thread first waits for the opening, the store is the one an
// opening at once gives.
TEST_F(SQLiteJournalStoreTest, AStoreOpenedMeanwhileServesOnceOpened) {
  RunRecord run{.startedAt = 1};
  {
    SQLiteJournalStore store(url, {}, Opening::meanwhile);
    // Both threads' calls wait for the opening; the checkpoint races the write that begins the
    // run.
    std::thread copying([&] { store.checkpoint(); });
    store.beginRun(run, {JournalEntry{.runID = run.id}});
    copying.join();
  }
  SQLiteJournalStore store(url);
  // A store opened at once afterwards finds what the store opened meanwhile committed.
  EXPECT_EQ(store.run(run.id), run);
  EXPECT_EQ(store.entries(run.id).size(), 1u);
}

// In write-ahead mode SQLite would go on committing into a file nobody can
// reach any more, and the run would read as a success with no history.
TEST_F(SQLiteJournalStoreTest, AFileNoLongerAtItsPathFailsEveryLaterCall) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(path); }},
      {"renamed away", [&] { std::filesystem::rename(path, path + ".old"); }},
      {"its folder replaced",
       [&] {
         std::filesystem::rename(folder / "RozuZed", folder / "Old");
         std::filesystem::create_directories(folder / "RozuZed");
         std::filesystem::copy_file(folder / "Old/rozuzed.sqlite", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no folder, so every store begins from a new file.
    std::filesystem::remove_all(folder / "RozuZed");
    std::filesystem::remove_all(folder / "Old");
    SQLiteJournalStore store(url);
    RunRecord run{.startedAt = 1};
    store.beginRun(run, {});
    c.change();
    const std::string moved =
        "Journal unavailable: " + path + " was moved or deleted while it was in use";
    // A write and a read after the change both fail with the same message. In the replaced-folder
    // case, a copy sits at the path but is not the file that is open.
    EXPECT_EQ(journalFailure([&] { store.commit({JournalEntry{.runID = run.id}}, {}); }), moved);
    EXPECT_EQ(journalFailure([&] { store.recentBatches(5); }), moved);
  }
}

TEST_F(SQLiteJournalStoreTest, AFolderThatCannotBeMadeIsRefused) {
  // A plain file stands where a folder is needed, so the folder cannot be created and the system's
  // error text ends the message.
  testing::writeFile(folder / "file", "");
  std::string message = journalFailure(
      [&] { SQLiteJournalStore store(FileURL::fromPath(folder / "file/RozuZed/rozuzed.sqlite")); });
  EXPECT_EQ(message, "Journal unavailable: could not create " + (folder / "file/RozuZed") +
                         ": Not a directory");
}

TEST_F(SQLiteJournalStoreTest, AFileThatCanOnlyBeReadIsRefused) {
  // One closed cleanly, one as a process that died left it: its last
  // commit still in the log beside it.
  std::string crashed = folder / "RozuZed/crashed.sqlite";
  {
    SQLiteJournalStore store(url);
    store.beginRun(RunRecord{.startedAt = 1}, {});
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::copy_file(path + suffix, crashed + suffix);
    }
  }
  // The crashed copy must still carry a non-empty log, or it would not differ from the clean one.
  ASSERT_GT(std::filesystem::file_size(crashed + "-wal"), 0u);
  // Other users need to search both folders for the unprivileged child to reach the files.
  chmod(folder.path().c_str(), 0755);
  chmod((folder / "RozuZed").c_str(), 0755);
  for (const std::string& file : {path, crashed}) {
    chmod(file.c_str(), 0444);
    auto before = storedBytes(file);
    // Run as an unprivileged user, since privileged processes ignore the read-only mode bits.
    auto answer = testing::inUnprivilegedChild(
        [&] { return journalFailure([&] { SQLiteJournalStore store(FileURL::fromPath(file)); }); });
    if (!answer) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(*answer, "Journal unavailable: attempt to write a readonly database") << file;
    // The crashed file's log is not replayed into it either.
    EXPECT_EQ(storedBytes(file), before) << file;
  }
}

TEST_F(SQLiteJournalStoreTest, AFileMigratedByALaterBuildIsRefused) {
  {
    SQLiteJournalStore store(url);
    auto db = SqliteDatabase::open(path);
    // Records a migration step that this code does not know, as a newer build would.
    insertRow(*db, SqliteDatabase::migrationsTable, {{"identifier", std::string("v5")}});
  }
  auto before = testing::readFile(path);
  EXPECT_EQ(journalFailure([&] { SQLiteJournalStore store(url); }),
            "Journal unavailable: the database was written by a later version (migration \"v5\" "
            "is unknown to this one)");
  EXPECT_EQ(testing::readFile(path), before);
}

TEST_F(SQLiteJournalStoreTest, AFailedWriteLeavesNothingBehind) {
  SQLiteJournalStore store(url);
  RunRecord run{.startedAt = 1};
  JournalEntry good{.runID = run.id, .planSequence = 0};
  // SQLite stores a NaN double as NULL, so the NOT NULL column rejects this entry. Because the run
  // and both entries are written in one transaction, the good entry and the run are left out too.
  JournalEntry bad{.runID = run.id, .planSequence = 1, .intentAt = std::nan("")};
  EXPECT_EQ(journalFailure([&] {
              store.beginRun(run, {good, bad});
            }),
            "Journal unavailable: NOT NULL constraint failed: entry.intentAt");
  EXPECT_FALSE(store.run(run.id));
  EXPECT_TRUE(store.entries(run.id).empty());

  // A snapshot that cannot be written as JSON fails before the transaction,
  // as the coder reports it.
  run.appliedPlan = AppliedPlan{.ruleSetHash = "\xff\xfe"};
  EXPECT_THROW(store.beginRun(run, {good}), JsonEncodingError);
  // The failed encoding leaves no run behind.
  EXPECT_FALSE(store.run(run.id));
}

TEST_F(SQLiteJournalStoreTest, FailuresOfALiveFileAreReportedAndEmptyCallsStillSucceed) {
  SQLiteJournalStore store(url);
  RunRecord run{.startedAt = 1};
  store.beginRun(run, {});
  // Moves every page out of the log into the file first, so that the
  // damage below reaches the pages the connection reads.
  ASSERT_EQ(shellOutput("sqlite3 '" + path + "' 'PRAGMA wal_checkpoint(TRUNCATE)' 2>&1"),
            "0|0|0\n");
  {
    // Overwrites the file in place, under the open connection.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string garbage(4096, 'x');
    // Replaces the first 4096 bytes, including the header, with 'x'.
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), 4096);
    ::close(fd);
  }
  // Calls given nothing to write succeed without reaching the damaged file.
  EXPECT_NO_THROW(store.commit({}, {}));
  EXPECT_NO_THROW(store.markUndone({}, 5));
  EXPECT_NO_THROW(store.clearAttention({}));
  EXPECT_EQ(journalFailure([&] { store.run(run.id); }),
            "Journal unavailable: file is not a database");
  // Any call that must touch the file reports the damage.
  EXPECT_EQ(journalFailure([&] { store.markUndone({Uuid::random()}, 5); }),
            "Journal unavailable: file is not a database");
}

// Rows written by hand, the way another build or a damaged file could hold
// them: each case changes one column of a good row.
TEST_F(SQLiteJournalStoreTest, RunRowsThatCannotBeReadAreLeftOut) {
  SQLiteJournalStore store(url);
  auto db = SqliteDatabase::open(path);
  SortPlan plan{.sourceDirectory = FileURL::fromPath("/d", true)};
  std::string snapshot = AppliedPlan::from(plan).encoded();
  std::string version2 = snapshot;
  // Eleven is the length of `"version":1`, so only the version number changes.
  version2.replace(version2.find("\"version\":1"), 11, "\"version\":2");
  // A hand-written snapshot whose move has no matched rule id.
  std::string withoutRuleID =
      R"({"version":1,"planID":"AAAAAAAA-0000-4000-8000-000000000001","sourceDirectory":"file:///d/",)"
      R"("ruleSetHash":"","moves":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","planSequence":0,)"
      R"("source":"file:///a","destination":"file:///b"}]})";

  struct Case {
    std::string column;
    SqlValue value;
    bool read;
    bool hasSnapshot = false;
  };
  // Each case names the changed column, the new value, whether the run still reads, and whether it
  // keeps its snapshot. For example, ownerPid 2147483648 is one past the 32-bit range and is
  // refused, while 2147483647 reads. An unreadable plan id, source folder or snapshot only clears
  // that field.
  const Case cases[] = {
      {"kind", std::string("Apply"), false},
      {"kind", std::string(""), false},
      {"state", std::string("Finished"), false},
      {"kind", int64_t{1}, false},
      {"ownerPid", int64_t{2147483648}, false},
      {"ownerPid", int64_t{-2147483649}, false},
      {"ownerPid", int64_t{2147483647}, true},
      {"ownerPid", int64_t{-2147483648}, true},
      {"ownerPid", 1.5, false},
      {"startedAt", std::string("yesterday"), false},
      {"finishedAt", std::string("later"), false},
      {"finishedAt", SqlValue(), true},
      {"planId", std::string("not a uuid"), true},
      {"sourceDirectory", SqlValue(), true},
      {"appliedPlan", SqlBlob{snapshot}, true, true},
      {"appliedPlan", std::string(snapshot), true, true},
      {"appliedPlan", SqlBlob{"\x01garbage"}, true},
      {"appliedPlan", SqlBlob{version2}, true},
      {"appliedPlan", SqlBlob{withoutRuleID}, true},
  };
  int readable = 0;
  for (const Case& c : cases) {
    Uuid id = Uuid::random();
    Row row{{"id", id.text()},
            {"kind", std::string("apply")},
            {"state", std::string("finished")},
            {"planId", id.text()},
            {"sourceDirectory", std::string("/d")},
            {"startedAt", 5.0},
            {"finishedAt", 6.0},
            {"ownerBootSession", std::string("boot")},
            {"ownerPid", int64_t{77}},
            {"ownerStartedAt", 3.5},
            {"appliedPlan", SqlValue()}};
    // All columns but one come from a readable row, so a failure can only come from that column.
    row[c.column] = c.value;
    insertRow(*db, "run", row);
    auto read = store.run(id);
    EXPECT_EQ(read.has_value(), c.read) << c.column;
    if (!read) continue;
    ++readable;
    EXPECT_EQ(read->appliedPlan.has_value(), c.hasSnapshot) << c.column;
    if (c.column == "ownerPid") {
      EXPECT_EQ(read->owner.processID, std::get<int64_t>(c.value));
    } else if (c.column == "planId") {
      EXPECT_FALSE(read->planID);
    } else if (c.column == "sourceDirectory") {
      EXPECT_FALSE(read->sourceDirectory);
    } else if (c.column == "finishedAt") {
      EXPECT_FALSE(read->finishedAt);
    }
  }
  auto before = storedBytes(path);
  // The list holds exactly the readable rows, leaving the rest out rather than failing, and writes
  // nothing.
  EXPECT_EQ(store.runs(RunState::finished).size(), static_cast<std::size_t>(readable));
  EXPECT_EQ(storedBytes(path), before);
  // Unreadable rows stay in the table untouched.
  EXPECT_EQ(countRows(*db, "run"), static_cast<int64_t>(std::size(cases)));
}

TEST_F(SQLiteJournalStoreTest, EntryRowsThatCannotBeReadAreLeftOut) {
  SQLiteJournalStore store(url);
  auto db = SqliteDatabase::open(path);
  struct Case {
    std::string column;
    SqlValue value;
    bool read;
    std::function<void(const JournalEntry&)> check = [](const JournalEntry&) {};
  };
  const Case cases[] = {
      {"strategy", std::string("rename"), false},
      {"state", std::string("Pending"), false},
      {"id", std::string("not a uuid"), false},
      {"planSequence", 1.5, false},
      {"sizeBefore", std::string("big"), false},
      {"intentAt", SqlBlob{"x"}, false},
      {"undoneAt", std::string("x"), false},
      // Stored as the text "5": a relative path names no place the journal
      // could have recorded.
      {"sourcePath", int64_t{5}, false},
      {"destinationPath", std::string("relative/b"), false},
      {"trashedSourcePath", std::string(""), false},
      {"modifiedAfter", SqlValue(), true,
       [](const JournalEntry& e) { EXPECT_FALSE(e.fingerprintAfter); }},
      {"sizeAfter", SqlValue(), true,
       [](const JournalEntry& e) { EXPECT_FALSE(e.fingerprintAfter); }},
      {"completedBy", std::string("Run"), true,
       [](const JournalEntry& e) { EXPECT_FALSE(e.completedBy); }},
      {"completedBy", std::string("recovery"), true,
       [](const JournalEntry& e) { EXPECT_EQ(e.completedBy, CompletionSource::recovery); }},
      {"reversesEntryId", std::string("nope"), true,
       [](const JournalEntry& e) { EXPECT_FALSE(e.reversesEntryID); }},
      {"tempPath", std::string("/t/.ombrix-tmp-X"), true,
       [](const JournalEntry& e) { EXPECT_EQ(e.tempURL, FileURL::fromPath("/t/.ombrix-tmp-X")); }},
  };
  std::vector<int64_t> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Row row = committedEntryRow(Uuid::random().text());
    // Each row's `planSequence` is its case index, so a read entry maps back to its case and the
    // results come back in case order.
    row["planSequence"] = static_cast<int64_t>(i);
    row[c.column] = c.value;
    insertRow(*db, "entry", row);
    // Only readable rows are expected, in index order.
    if (c.read) expected.push_back(static_cast<int64_t>(i));
  }
  auto before = storedBytes(path);
  auto entries = store.entries(*Uuid::parse(kRunId));
  std::vector<int64_t> read;
  for (const JournalEntry& entry : entries) {
    read.push_back(entry.planSequence);
    // The sequence indexes the case whose check applies to this entry.
    cases[entry.planSequence].check(entry);
  }
  EXPECT_EQ(read, expected);
  EXPECT_EQ(storedBytes(path), before);
  EXPECT_EQ(countRows(*db, "entry"), static_cast<int64_t>(std::size(cases)));
}

TEST_F(SQLiteJournalStoreTest, StoredPlansAreReadByThePlanReader) {
  SQLiteJournalStore store(url);
  SortPlan plan{.createdAt = 1, .sourceDirectory = FileURL::fromPath("/d", true)};
  store.save(plan);
  EXPECT_EQ(store.plan(plan.id), plan);
  EXPECT_FALSE(store.plan(Uuid::random()));

  auto db = SqliteDatabase::open(path);
  Json future = plan.toJson();
  future["version"] = 2;
  Uuid futureID = Uuid::random();
  insertPlanRow(*db, futureID, 2.0, SqlBlob{dumpJson(future)});
  // A plan in a future version fails both the single read and the list, unlike unreadable run or
  // entry rows, which are left out.
  EXPECT_EQ(journalFailure([&] { store.plan(futureID); }),
            "Journal unavailable: stored plan is version 2; this build understands 1");
  EXPECT_EQ(journalFailure([&] { store.recentPlans(10); }),
            "Journal unavailable: stored plan is version 2; this build understands 1");
}

// A plan whose payload spans many of the pieces it is written and read in.
SortPlan largePlan(int moves) {
  SortPlan plan{.createdAt = 1700000000.25,
                .sourceDirectory = FileURL::fromPath("/home/me/Downloads", true),
                .ruleSetHash = std::string(64, 'a')};
  for (int i = 0; i < moves; ++i) {
    // Names hold non-ASCII bytes, a quote and a backslash, so the coder's escaping is exercised.
    // Every third move has a collision suffix, and fractional times test exact round-tripping of
    // doubles.
    std::string name = "file " + std::to_string(i) + " \xC3\xA9\"\\.pdf";
    plan.moves.push_back(PlannedMove{
        .planSequence = i,
        .source = plan.sourceDirectory.appendingPathComponent(name),
        .destinationDirectory = FileURL::fromPath("/home/me/Documents", true),
        .destinationURL = FileURL::fromPath("/home/me/Documents/" + name),
        .collisionSuffix = i % 3 == 0 ? std::optional<int64_t>(2) : std::nullopt,
        .matchedRuleID = "documents",
        .matchedRuleName = "Documents \"and\" more",
        .fingerprint = {i, 1600000000.0 + i / 7.0},
    });
    plan.skipped.push_back({plan.sourceDirectory.appendingPathComponent("." + name),
                            SkipReason::recentlyModified(i / 3.0)});
  }
  return plan;
}

std::string payloadOf(SqliteDatabase& db, const char* query, const Uuid& id) {
  return db.write([&](SqliteConnection& c) {
    auto value = c.fetchValue(query, Arguments{id.text()});
    // Only a blob yields its bytes; anything else gives a marker that matches no encoding.
    if (auto* blob = value ? std::get_if<SqlBlob>(&*value) : nullptr) return blob->bytes;
    return std::string("(not a blob)");
  });
}

TEST_F(SQLiteJournalStoreTest, PlansAndSnapshotsAreStoredAsTheirCoderWritesThem) {
  SQLiteJournalStore store(url);
  // A plan of a few dozen files is coded once and its text held.
  SortPlan small = largePlan(40);
  // Made a minute older, so that `recentPlans(1)` returns the larger plan.
  small.createdAt -= 60;
  const std::string given = store.save(small);
  // A larger one is coded once to be measured and again as it is written
  // into room made for it; what is stored is the same.
  SortPlan plan = largePlan(3000);
  // That text is not held, so the save gives none.
  EXPECT_EQ(store.save(plan), "");
  RunRecord run{
      .id = plan.id, .planID = plan.id, .startedAt = 2, .appliedPlan = AppliedPlan::from(plan)};
  store.beginRun(run, {});

  auto db = SqliteDatabase::open(path);
  EXPECT_EQ(payloadOf(*db, "SELECT payload FROM plan WHERE id = ?", small.id),
            PlanCoding::encode(small));
  // The save gives the text it stored, for callers that show it.
  EXPECT_EQ(given, PlanCoding::encode(small));
  std::string stored = payloadOf(*db, "SELECT payload FROM plan WHERE id = ?", plan.id);
  // More than 64 KiB, so the large path is the one taken.
  EXPECT_GT(stored.size(), 64u * 1024);
  EXPECT_EQ(stored, PlanCoding::encode(plan));
  EXPECT_EQ(payloadOf(*db, "SELECT appliedPlan FROM run WHERE id = ?", plan.id),
            run.appliedPlan->encoded());
  EXPECT_EQ(store.plan(small.id), small);
  EXPECT_EQ(store.plan(plan.id), plan);
  EXPECT_EQ(store.recentPlans(1), std::vector<SortPlan>{plan});
  EXPECT_EQ(store.run(plan.id), run);
}

TEST_F(SQLiteJournalStoreTest, ASavedPlanReachesTheFileItselfAtACheckpointNotBefore) {
  SQLiteJournalStore store(url);
  // Longer than the log SQLite would copy into the database at a commit.
  SortPlan plan = largePlan(300);
  // About 300 times 16 KiB of rule names, far beyond what a commit copies into the file.
  for (PlannedMove& move : plan.moves) move.matchedRuleName = std::string(16 * 1024, 'n');
  store.save(plan);
  // The file alone, without its log, as a copy taken at that moment sees it.
  auto planInFileAlone = [&](const char* name) {
    const std::string copy = folder / name;
    std::filesystem::copy_file(path, copy);
    // The copy is opened without its log, so it sees only what has reached the file.
    return SQLiteJournalStore(FileURL::fromPath(copy)).plan(plan.id);
  };
  EXPECT_EQ(planInFileAlone("before.sqlite"), std::nullopt);

  store.checkpoint();
  EXPECT_EQ(planInFileAlone("after.sqlite"), plan);
}

// Closed after saving a plan, the store leaves the plan's log for the next
// opener, who finds the plan; the next save copies the log first, so it
// never holds more than about one plan however often the program runs.
// Closed after anything else, the file alone holds everything.
TEST_F(SQLiteJournalStoreTest, AClosedStoreLeavesOnlyAPlansLogForTheNextOpener) {
  auto bigPlan = [] {
    SortPlan plan = largePlan(300);
    for (PlannedMove& move : plan.moves) move.matchedRuleName = std::string(16 * 1024, 'n');
    return plan;
  };
  auto inFileAlone = [&](const char* name, auto read) {
    const std::string copy = folder / name;
    std::filesystem::copy_file(path, copy);
    SQLiteJournalStore alone(FileURL::fromPath(copy));
    return read(alone);
  };
  const SortPlan first = bigPlan();
  { SQLiteJournalStore(url).save(first); }
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  // The size of a log holding one such plan, the bound for the saves that follow.
  const auto logOfOnePlan = std::filesystem::file_size(path + "-wal");
  EXPECT_EQ(inFileAlone("plan-only.sqlite", [&](auto& alone) { return alone.plan(first.id); }),
            std::nullopt);
  EXPECT_EQ(SQLiteJournalStore(url).plan(first.id), first);

  for (int i = 0; i < 4; ++i) {
    SQLiteJournalStore(url).save(bigPlan());
    // Each later save copies the old log first, so the log stays within a tenth of one plan's
    // size; for example, a 5,000,000-byte log allows at most 5,500,000.
    EXPECT_LE(std::filesystem::file_size(path + "-wal"), logOfOnePlan + logOfOnePlan / 10);
  }
  // Those later saves copied the first plan into the file.
  EXPECT_EQ(inFileAlone("earlier-plan.sqlite", [&](auto& alone) { return alone.plan(first.id); }),
            first);

  const SortPlan last = bigPlan();
  RunRecord run{.planID = last.id, .startedAt = 1};
  {
    SQLiteJournalStore store(url);
    store.save(last);
    store.beginRun(run, {JournalEntry{.runID = run.id}});
  }
  // After a run begins, the file alone holds both the run and the plan saved before it.
  EXPECT_EQ(inFileAlone("with-run.sqlite", [&](auto& alone) { return alone.run(run.id); }), run);
  EXPECT_EQ(inFileAlone("with-run-plan.sqlite", [&](auto& alone) { return alone.plan(last.id); }),
            last);
}

// A run's commits leave the copying of a long log to the store's own
// copier, beside the writes: the file alone comes to hold the run while the
// store is still open, without anyone asking for a checkpoint.
TEST_F(SQLiteJournalStoreTest, ALongLogIsCopiedIntoTheFileWhileTheStoreStaysOpen) {
  SQLiteJournalStore store(url);
  RunRecord run{.startedAt = 1};
  // 300 entries carrying 16 KiB each make a log long enough that the store's own copier moves it.
  std::vector<JournalEntry> intents(300, JournalEntry{.runID = run.id});
  // Longer, all together, than the log SQLite would copy at a commit.
  for (JournalEntry& intent : intents) {
    intent.id = Uuid::random();
    intent.attentionReason = std::string(16 * 1024, 'n');
  }
  store.beginRun(run, intents);

  // Without this wait, copying the file could race the background copy.
  store.waitForLogCopier();
  const std::string copy = folder / "alone.sqlite";
  std::filesystem::copy_file(path, copy);
  EXPECT_EQ(SQLiteJournalStore(FileURL::fromPath(copy)).run(run.id), run);
}

// Saving a plan waits for no sync of its commit: nothing needs the plan
// across a power cut before a run that carries it out begins, and the
// commit that begins the run syncs the log, the plan in it. A log begun
// anew has its header synced once, so that no earlier frame is taken for
// part of it. Without the log, every commit syncs the file.
TEST_F(SQLiteJournalStoreTest, APlanIsMadeDurableByTheRunThatCarriesItOutAtTheLatest) {
  for (const std::string vfs : {"unix", "unix-dotfile"}) {
    // Shared across tests and registered once per base, so the counts are read as differences.
    SyncCountingVfs& counted = SyncCountingVfs::over(vfs);
    std::filesystem::create_directories(folder / vfs);
    SQLiteJournalStore store(FileURL::fromPath(folder / (vfs + "/rozuzed.sqlite")),
                             {.vfs = counted.name()});
    const auto settings = store.durabilitySettings();
    const bool log = settings.journalMode == "wal";
    // The plain VFS gives a log; the dotfile one cannot, and falls back to rollback.
    ASSERT_EQ(log, vfs == "unix");
    const SortPlan plan = largePlan(200);
    // The log copied, as the scan before a save leaves it.
    store.checkpoint();

    int logSyncs = counted.logSyncs;
    int databaseSyncs = counted.databaseSyncs;
    store.save(plan);
    if (log) {
      // At most the one header sync of a log begun anew.
      EXPECT_LE(counted.logSyncs - logSyncs, 1);
    } else {
      EXPECT_GT(counted.databaseSyncs - databaseSyncs, 0);
    }
    // The save leaves the reported settings as they were.
    EXPECT_EQ(store.durabilitySettings(), settings) << vfs;

    logSyncs = counted.logSyncs;
    databaseSyncs = counted.databaseSyncs;
    RunRecord run{.planID = plan.id, .startedAt = 1};
    store.beginRun(run, {JournalEntry{.runID = run.id}});
    // Beginning the run syncs the log, or the file when there is no log, which makes the saved
    // plan durable.
    EXPECT_GT(log ? counted.logSyncs - logSyncs : counted.databaseSyncs - databaseSyncs, 0) << vfs;
    EXPECT_EQ(store.plan(plan.id), plan) << vfs;
  }
}

TEST_F(SQLiteJournalStoreTest, PayloadsOfAnyFormThatReadAreRead) {
  SQLiteJournalStore store(url);
  auto db = SqliteDatabase::open(path);
  SortPlan asText = largePlan(10);
  // Stored as text rather than bytes, the payload still reads.
  insertPlanRow(*db, asText.id, 1.0, PlanCoding::encode(asText));
  EXPECT_EQ(store.plan(asText.id), asText);

  // Not bytes at all, or bytes with a move that does not read: the plan
  // reader's own error, never journalUnavailable.
  Uuid number = Uuid::random();
  insertPlanRow(*db, number, 2.0, int64_t{7});
  // A non-byte payload fails with the plan reader's own error, not `journalUnavailable`.
  EXPECT_EQ(journalFailure([&] { store.plan(number); }),
            "foreign failure: payload: expected the bytes of a plan");
  Json damaged = largePlan(2).toJson();
  damaged["moves"][1]["strategy"] = "teleport";
  Uuid damagedID = Uuid::random();
  insertPlanRow(*db, damagedID, 3.0, SqlBlob{dumpJson(damaged)});
  EXPECT_EQ(journalFailure([&] { store.plan(damagedID); }),
            "foreign failure: strategy: not a move strategy");
  EXPECT_EQ(journalFailure([&] { store.recentPlans(10); }),
            "foreign failure: strategy: not a move strategy");
  // Asking for no plans returns an empty list without reading the damaged row.
  EXPECT_EQ(store.recentPlans(0), std::vector<SortPlan>{});
}

TEST_F(SQLiteJournalStoreTest, AnUnnamedDatabaseInMemoryServesTheSameOperations) {
  auto store = SQLiteJournalStore::inMemory();
  RunRecord run{.startedAt = 1};
  store->beginRun(run, {});
  EXPECT_EQ(store->run(run.id), run);
}

TEST_F(SQLiteJournalStoreTest, TheDefaultLocationIsInTheDataFolder) {
  testing::ScopedEnvironment data("XDG_DATA_HOME", folder / "data");
  // The data folder is created, but its subfolder is left for the store to make.
  EXPECT_EQ(SQLiteJournalStore::defaultURL().path(), folder / "data/RozuZed/rozuzed.sqlite");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data"));
  EXPECT_FALSE(std::filesystem::exists(folder / "data/RozuZed"));

  // A relative data folder is ignored in favour of `HOME/.local/share`.
  testing::ScopedEnvironment relative("XDG_DATA_HOME", "relative/data");
  testing::ScopedEnvironment home("HOME", folder / "home");
  EXPECT_EQ(SQLiteJournalStore::defaultURL().path(),
            folder / "home/.local/share/RozuZed/rozuzed.sqlite");

  testing::writeFile(folder / "blocked", "");
  testing::ScopedEnvironment blocked("XDG_DATA_HOME", folder / "blocked/data");
  // A file in the way of the data folder raises the file system's own error.
  EXPECT_THROW(SQLiteJournalStore::defaultURL(), std::filesystem::filesystem_error);
}

TEST_F(SQLiteJournalStoreTest, TwoProcessesKeepUsingOneJournal) {
  auto store = std::make_unique<SQLiteJournalStore>(url);
  testing::HelperProcess other("journal_client", {path});
  ASSERT_TRUE(other.started());
  // The helper process reports the same durability settings as this one.
  EXPECT_EQ(other.ask("settings"), "wal 2");

  // Turn about, each sees at its next call what the other committed.
  std::vector<Uuid> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    RunRecord run{.startedAt = 1};
    std::vector<JournalEntry> intents;
    for (int i = 0; i < 40; ++i) {
      intents.push_back(
          JournalEntry{.runID = run.id, .planSequence = i, .state = EntryState::committed});
    }
    store->beginRun(run, intents);
    ours.push_back(run.id);
    theirs.push_back(Uuid::random());
    // The helper writes a run with 40 entries; each side then checks every run the other has
    // written so far.
    EXPECT_EQ(other.ask("write " + theirs.back().text() + " 40"), "written");
    for (const Uuid& id : ours) EXPECT_EQ(other.ask("count " + id.text()), "40");
    for (const Uuid& id : theirs) EXPECT_EQ(store->entries(id).size(), 40u);
  }

  // The other process dies with its last commit only in the log, which
  // the next opener reads.
  store.reset();
  Uuid last = Uuid::random();
  EXPECT_EQ(other.ask("write " + last.text() + " 40"), "written");
  other.kill();
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  SQLiteJournalStore after(url);
  EXPECT_EQ(after.entries(last).size(), 40u);
  // The helper's run reads back as finished.
  EXPECT_EQ(after.run(last)->state, RunState::finished);
  EXPECT_EQ(after.entries(ours.front()).size(), 40u);
}

TEST_F(SQLiteJournalStoreTest, RescanningAllDayDoesNotGrowTheFile) {
  // Each scan gets a later `createdAt` from the captured counter.
  auto scan = [n = 0]() mutable {
    SortPlan plan{.createdAt = static_cast<double>(++n),
                  .sourceDirectory = FileURL::fromPath("/d", true)};
    for (int i = 0; i < 2000; ++i) {
      std::string name = "/d/file " + std::to_string(i) + ".pdf";
      plan.moves.push_back(PlannedMove{.planSequence = i,
                                       .source = FileURL::fromPath(name),
                                       .destinationDirectory = FileURL::fromPath("/d/Docs", true),
                                       .destinationURL = FileURL::fromPath("/d/Docs" + name),
                                       .matchedRuleID = "documents"});
    }
    return plan;
  };
  auto sizeAfter = [&](int scans) {
    {
      SQLiteJournalStore store(url);
      for (int i = 0; i < scans; ++i) store.save(scan());
    }
    return std::filesystem::file_size(path);
  };
  // Two more saves than are kept, so older plans are dropped and their pages can be reused.
  const auto settled = sizeAfter(PlanStore::kUnreferencedPlansKept + 2);
  const auto later = sizeAfter(30);
  // Thirty later scans may grow the file by at most a twentieth; for example, 2,000,000 bytes may
  // reach 2,100,000.
  EXPECT_LE(later, settled + settled / 20) << settled << " bytes grew to " << later;
}

}  // namespace
}  // namespace rozuzed
