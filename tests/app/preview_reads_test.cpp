// The preview's reads of files a stranger made, in the real window over the
// real model and engine: a read that never ends shows the file's details
// once its time is up, and holds up neither the next preview nor quitting;
// a reader that crashes leaves the details and the window as they were.
#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeDatabase>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <set>

#include "app/common/texts.h"
#include "app/preview/preview_window.h"
#include "app/preview/reader/preview_reader.h"
#include "app/preview/reader_process.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/content_view.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"
#include "testing/child_processes.h"
#include "testing/hostile_pdf.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using Shown = PreviewWindow::Shown;

constexpr int kNestedDepth = 20'000;

// The readers of this process that have not ended.
int runningReaders() {
  int running = 0;
  for (const testing::ChildProcess& child : testing::childProcesses()) {
    if (child.name == "ombrix-preview" && child.state != 'Z') ++running;
  }
  return running;
}

bool isCollected(pid_t pid) {
  return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

class PreviewReadsTest : public ::testing::Test {
 protected:
  ~PreviewReadsTest() override { ReaderProcess::replaceProgram({}); }

  // Highlights the rows of `names` in the review table, as a user would
  // with the mouse.
  void highlight(const std::set<std::string>& names) {
    auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
    ASSERT_NE(review, nullptr) << "not in review";
    MovesTableModel& rows = *review->tableModel();
    QItemSelectionModel& selection = *review->table()->selectionModel();
    selection.clearSelection();
    for (int g = 0; g < rows.rowCount(); ++g) {
      const QModelIndex group = rows.index(g, 0);
      for (int r = 0; r < rows.rowCount(group); ++r) {
        const QModelIndex at = rows.index(r, 0, group);
        if (names.count(rows.moveRow(at)->name)) {
          selection.select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
      }
    }
    ASSERT_EQ(f.app().delegate().previewURLs().size(), names.size());
  }

  // Opens the preview with Ctrl+Y.
  PreviewWindow* open() {
    f.press(Qt::Key_Y, Qt::ControlModifier);
    return f.app().delegate().previewWindow();
  }

  static bool onShow(const PreviewWindow& window) {
    return testing::waitUntil(
        [&window] { return window.shown() != Shown::loading && window.shown() != Shown::nothing; });
  }

  static QStringList details(const char* name, const QString& mime, std::size_t size) {
    return {QString::fromUtf8(name), QMimeDatabase().mimeTypeForName(mime).comment(),
            formatByteCount(static_cast<int64_t>(size))};
  }

  testing::ShellFixture f;
};

// A PDF whose read never ends, by its name.
struct HostilePdf {
  const char* name;
  std::string (*make)();
};

void PrintTo(const HostilePdf& pdf, std::ostream* out) {
  *out << pdf.name;
}

class PreviewReadNeverEndsTest : public PreviewReadsTest,
                                 public ::testing::WithParamInterface<HostilePdf> {};

TEST_P(PreviewReadNeverEndsTest, ShowsTheFilesDetailsOnceItsTimeIsUp) {
  const char* name = GetParam().name;
  const std::string pdf = GetParam().make();
  f.addFile(name, pdf);
  ASSERT_TRUE(f.startInReview());
  highlight({name});
  ASSERT_NE(open(), nullptr);
  PreviewWindow& window = *f.app().delegate().previewWindow();
  const pid_t reader = window.readerId();
  ASSERT_NE(reader, 0);
  ASSERT_TRUE(onShow(window));
  EXPECT_EQ(window.shown(), Shown::details);
  EXPECT_EQ(window.shownTexts(), details(name, "application/pdf", pdf.size()));
  EXPECT_TRUE(testing::waitUntil([reader] { return isCollected(reader); }))
      << "its reader was never killed";
  EXPECT_TRUE(f.window().isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    HostilePdfs, PreviewReadNeverEndsTest,
    ::testing::Values(HostilePdf{"endless.pdf", testing::pdfWithEndlessPageTree},
                      HostilePdf{"nested.pdf",
                                 [] { return testing::pdfWithPagesNested(kNestedDepth); }}),
    [](const ::testing::TestParamInfo<HostilePdf>& info) {
      return std::string(info.param.name).substr(0, std::string(info.param.name).find('.'));
    });

TEST_F(PreviewReadsTest, PagingOverReadsThatNeverEndStopsEachAndLeavesTheNextFileFree) {
  const std::string endless = testing::pdfWithEndlessPageTree();
  const std::string nested = testing::pdfWithPagesNested(kNestedDepth);
  std::set<std::string> names = {"zz-notes.txt"};
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "hostile-" + std::to_string(i) + ".pdf";
    f.addFile(name, i % 2 == 0 ? nested : endless);
    names.insert(name);
  }
  f.addFile("zz-notes.txt", "Dear reader");
  ASSERT_TRUE(f.startInReview());
  highlight(names);
  ASSERT_EQ(f.app().delegate().previewURLs().back().lastPathComponent(), "zz-notes.txt");

  ASSERT_NE(open(), nullptr);
  PreviewWindow& window = *f.app().delegate().previewWindow();
  // A read left going would run until its time is up.
  const auto stopped = std::chrono::milliseconds(PreviewReader::timeLimit) / 2;
  for (int step = 1; step <= 10; ++step) {
    // Well into the read, as when the user lingers a moment on each file.
    QTest::qWait(300);
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_TRUE(testing::waitUntil([] { return runningReaders() <= 1; }, stopped.count()))
        << runningReaders() << " readers after step " << step;
  }
  ASSERT_TRUE(onShow(window));
  EXPECT_EQ(window.shown(), Shown::text);
  EXPECT_EQ(window.shownText(), "Dear reader");
  EXPECT_LE(runningReaders(), 1);
}

TEST_F(PreviewReadsTest, AReaderThatCrashesLeavesTheDetailsAndThePreviewGoesOn) {
  ReaderProcess::replaceProgram(
      QString::fromStdString(rozuzed::testing::builtProgram("aborting-preview-reader")));
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::string photo = f.addFile("photo.png", png.toStdString());
  f.addFile("notes.txt", "Dear reader");
  ASSERT_TRUE(f.startInReview());
  highlight({"photo.png"});
  ASSERT_NE(open(), nullptr);
  PreviewWindow& window = *f.app().delegate().previewWindow();
  ASSERT_TRUE(onShow(window));
  EXPECT_EQ(window.shown(), Shown::details);
  EXPECT_EQ(window.shownTexts(),
            details("photo.png", "image/png", std::filesystem::file_size(photo)));

  // The highlight moves on, with the preview open.
  highlight({"notes.txt"});
  ASSERT_TRUE(onShow(window));
  EXPECT_EQ(window.shownText(), "Dear reader");
  EXPECT_TRUE(f.window().isVisible());
  EXPECT_EQ(f.model().phase().get(), sortappkit::AppModel::Phase::review);
}

// Whether the process `pid` has ended: gone, or a zombie no one collected.
bool hasEnded(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype name = line.lastIndexOf(')');
  return name < 0 || line.mid(name + 2, 1) == "Z";
}

// Ctrl+Q ends the program while its preview reads, with the read still under
// way: with the preview's own reader on a file whose read never ends, and
// with a reader that never ends by itself, having taken on no limits (a quit
// that waited for it would never end, one that waited for the read's time
// limit would see the read end first). No reader is left running.
TEST(PreviewQuitTest, CtrlQEndsTheProgramWhileAReadNeverEnds) {
  rozuzed::testing::TemporaryFolder folder;
  const std::string pdf = folder / "endless.pdf";
  rozuzed::testing::writeFile(pdf, testing::pdfWithEndlessPageTree());
  const struct {
    const char* reader;
    QStringList arguments;
  } cases[] = {
      {"the preview's own", {QString::fromStdString(pdf)}},
      {"one that never ends by itself",
       {QString::fromStdString(pdf),
        QString::fromStdString(rozuzed::testing::builtProgram("stalled-preview-reader"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromStdString(rozuzed::testing::builtProgram("preview_quit_check")),
                  c.arguments);
    ASSERT_TRUE(program.waitForStarted());
    // A bound a loaded machine meets with room to spare; a program that waits
    // for its read never ends at all.
    const bool ended = program.waitForFinished(120'000);
    if (!ended) {
      program.kill();
      program.waitForFinished();
    }
    const QByteArray said = program.readAllStandardOutput();
    const qsizetype at = said.indexOf("reader ");
    const pid_t reader = at < 0 ? 0 : said.mid(at + 7).split('\n').front().toInt();
    if (reader > 0) {
      EXPECT_TRUE(testing::waitUntil([reader] { return hasEnded(reader); }, 10'000))
          << "the reader was left running";
      if (!hasEnded(reader)) ::kill(reader, SIGKILL);
    }
    ASSERT_TRUE(ended) << "the program did not end after Ctrl+Q";
    EXPECT_NE(reader, 0) << "no read was under way";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "3: the read never began; 4: the read ended first";
  }
}

}  // namespace
}  // namespace ombrix
