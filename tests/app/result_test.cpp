/*
 * Tests the result screen shown after a sort or an undo. Each test builds a real folder through
 * WindowFixture, drives the AppModel through scan, sort and undo with the testing helpers, then
 * builds a ResultView over that model and reads it back. `read` turns the view into a Screen by
 * the position of its labels and by the accessible text of each list row, while `drawnSymbol`
 * checks what the symbol label actually paints. The later tests click Undo and Done and watch the
 * model's phase, measure painted text inside a moved row, walk the accessibility tree, and grab
 * on-screen pixels to find the title's focus ring.
 */
#include "app/result/result_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/common/desktop_style.h"
#include "app/result/result_list_model.h"
#include "review_plans.h"
#include "testing/model_operations.h"
#include "testing/paint_record.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using testing::WindowFixture;
using Phase = AppModel::Phase;

// What the result view shows, read back from its widgets so that each case can be compared field
// by field with the one it expects.
struct Screen {
  QString title;
  QString line;  // empty: no header line
  bool failed;   // the orange triangle instead of the green check
  QStringList rows;
  bool undoShown;
  std::string symbol;  // the outcome symbol as drawn
};

// The outcome symbol a label draws and its colour.
std::string drawnSymbol(QLabel* label) {
  // The label is painted into a record and exactly one picture is expected; any other count comes
  // back as text, so the mismatch shows up in the failure message.
  const testing::PaintRecord drawn = testing::recordPaint(label);
  if (drawn.pictures.size() != 1) return std::to_string(drawn.pictures.size()) + " pictures";
  const QImage& image = drawn.pictures[0].image;
  // The success symbol is tried before the failure symbol. Each match yields the colour it was
  // drawn in, which becomes part of the string compared with kGreenCheck or kOrangeTriangle.
  if (auto color = testing::colorOfSymbol(image, Symbol::success)) {
    return "check in " + color->name().toStdString();
  }
  if (auto color = testing::colorOfSymbol(image, Symbol::failure)) {
    return "triangle in " + color->name().toStdString();
  }
  return "another picture";
}

// The exact strings drawnSymbol returns for the two outcomes. The test picks one by the case's
// `failed` flag, so the drawn symbol and its accessible name must agree.
const std::string kGreenCheck = "check in #26a269";
const std::string kOrangeTriangle = "triangle in #e66100";

// Relies on child order: findChildren lists the labels in creation order, and read takes the first
// as the symbol, the second as the title and the third as the header line. Any change to that
// order in ResultView shifts every field.
Screen read(const ResultView& view) {
  const auto labels = view.findChildren<QLabel*>();
  Screen screen;
  // Failure is judged by the symbol's accessible name, so any name other than "Finished" counts as
  // failed.
  screen.failed = labels.at(0)->accessibleName() != "Finished";
  screen.symbol = drawnSymbol(labels.at(0));
  screen.title = labels.at(1)->text();
  // A hidden header line reads as an empty string, which is what the cases without a line expect.
  screen.line = labels.at(2)->isHidden() ? QString() : labels.at(2)->text();
  const QAbstractItemModel* rows = view.findChild<QListView*>()->model();
  for (int row = 0; row < rows->rowCount(); ++row) {
    // Rows are read through AccessibleTextRole, which gives "name, destination" for a file such as
    // "a.jpg, Images". Section titles such as "Moved" come through the same role, as rows of their
    // own.
    screen.rows << rows->index(row, 0).data(Qt::AccessibleTextRole).toString();
  }
  screen.undoShown = view.isUndoShown();
  return screen;
}

// The folder under review, with files for Images and Audio.
std::shared_ptr<AppModel> reviewThree(WindowFixture& fixture) {
  // Two images and one audio file; the expected rows show them going to Images and Audio.
  fixture.addFile("a.jpg");
  fixture.addFile("b.png");
  fixture.addFile("c.mp3");
  auto model = fixture.makeModel();
  // After chooseAndScan the model is in review with a plan for the three files, which is the state
  // the sort helpers start from.
  fixture.chooseAndScan(*model);
  return model;
}

// Takes a file out of the folder, as a user would, without deleting it.
void moveAway(const WindowFixture& fixture, const std::string& relative) {
  // Renaming keeps the file but puts it in the fixture's root, outside the chosen folder, under
  // its last component only; for example "Images/a.jpg" ends up at root/a.jpg. The plan still
  // names the old place, so a later sort or undo finds the file gone.
  std::filesystem::rename(
      fixture.folder() + "/" + relative,
      fixture.root() + "/" + std::filesystem::path(relative).filename().string());
}

// Rows are compared as one joined string so that a failure prints every row at once.
std::string joined(const QStringList& texts) {
  return texts.join(" | ").toStdString();
}

TEST(ResultTest, ShowsTheOutcomeOfTheLastSort) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<AppModel>(WindowFixture&)> arrange;
    Screen expected;
  };
  // %1 stands for the fixture's folder, which is only known inside the loop; it is substituted
  // into the expected rows just before they are compared.
  const QString blocked = "Could not create %1/Images: File exists";
  const Case cases[] = {
      {"every file moved",
       [](WindowFixture& fixture) {
         auto model = reviewThree(fixture);
         testing::sortAll(*model);
         return model;
       },
       {"Sorted 3 files",
        "",
        false,
        {"Moved", "a.jpg, Images", "b.png, Images", "c.mp3, Audio"},
        true}},
      {"one moved and two failed: a file is where their folder should go",
       [](WindowFixture& fixture) {
         auto model = reviewThree(fixture);
         // A plain file named Images sits where the Images folder would be created, so both images
         // fail with the creation error and only c.mp3 moves.
         fixture.addFile("Images", "not a folder");
         testing::sortAll(*model);
         return model;
       },
       {"Sorted 1 file",
        "2 files could not be moved. Nothing was lost — they are still where they were.",
        true,
        {"Moved", "c.mp3, Audio", "Could not be moved", "a.jpg, " + blocked, "b.png, " + blocked},
        true}},
      {"nothing moved: the only file went away before the sort",
       [](WindowFixture& fixture) {
         fixture.addFile("a.jpg");
         auto model = fixture.makeModel();
         fixture.chooseAndScan(*model);
         // The plan still lists a.jpg after it has gone, so the sort leaves it alone as out of
         // date. Nothing moved, so Undo stays hidden.
         moveAway(fixture, "a.jpg");
         testing::sortAll(*model);
         return model;
       },
       {"Nothing moved",
        "",
        false,
        {"Left alone", "a.jpg, no longer exists — the plan is out of date"},
        false}},
      {"an undo that could not put one file back",
       [](WindowFixture& fixture) {
         auto model = reviewThree(fixture);
         // sortAll returns the run's id, which undoRun needs in order to name the run to undo.
         const rozuzed::Uuid run = testing::sortAll(*model);
         // After the sort a.jpg lives in Images. Moving it away leaves one of the three files that
         // undo cannot put back, which gives "Put 2 files back. 1 could not be moved back."
         moveAway(fixture, "Images/a.jpg");
         testing::undoRun(*model, run);
         // A failed undo brings the result screen back over the same run.
         testing::undoRun(*model, rozuzed::Uuid::random());
         // Checked inside arrange because the view built afterwards describes whatever phase the
         // model is in; it must still be the result phase.
         EXPECT_EQ(model->phase().get(), Phase::result);
         return model;
       },
       {"Sorted 3 files",
        "Put 2 files back. 1 could not be moved back.",
        false,
        {"Moved", "a.jpg, Images", "b.png, Images", "c.mp3, Audio"},
        false}},
      {"no sort in this run of the app: an undo from the history failed",
       [](WindowFixture& fixture) {
         // No sort has run on this model, so the undo of a random id fails with nothing to
         // describe, and the screen falls back to a bare "Done" with no rows and no Undo.
         auto model = fixture.makeModel();
         fixture.chooseAndScan(*model);
         testing::undoRun(*model, rozuzed::Uuid::random());
         return model;
       },
       {"Done", "", false, {}, false}},
  };
  // Each case gets a fresh fixture, so the files and folders of one case never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture fixture;
    auto model = c.arrange(fixture);
    ResultView view(model);
    const Screen shown = read(view);
    EXPECT_EQ(shown.title, c.expected.title);
    EXPECT_EQ(shown.line, c.expected.line);
    EXPECT_EQ(shown.failed, c.expected.failed);
    // The drawn symbol must match `failed`: a triangle exactly when the case expects failure, and
    // the check otherwise.
    EXPECT_EQ(shown.symbol, c.expected.failed ? kOrangeTriangle : kGreenCheck);
    QStringList rows = c.expected.rows;
    // The substitution works on a copy, leaving the const case untouched.
    rows.replaceInStrings("%1", QString::fromStdString(fixture.folder()));
    EXPECT_EQ(joined(shown.rows), joined(rows));
    EXPECT_EQ(shown.undoShown, c.expected.undoShown);
    // Whatever the outcome, the view offers a default button for Return.
    EXPECT_TRUE(view.defaultButton()->isDefault());
  }
}

TEST(ResultTest, UndoPutsTheFilesBackAndTheButtonGoes) {
  WindowFixture fixture;
  auto model = reviewThree(fixture);
  testing::sortAll(*model);
  ResultView view(model);
  // Records each emission of undoShownChanged, with its argument, from this point on.
  QSignalSpy undoShown(&view, &ResultView::undoShownChanged);
  ASSERT_TRUE(view.isUndoShown());

  std::vector<Phase> phases;
  // Every phase the model passes through after the click is recorded, in order.
  model->phase().observe([&phases](Phase phase) { phases.push_back(phase); });
  QTest::mouseClick(view.undoButton(), Qt::LeftButton);
  // The undo runs asynchronously, so the test waits for the model to return to review, and that
  // wait must succeed.
  ASSERT_TRUE(testing::waitUntil([&] { return model->phase().get() == Phase::review; }));
  // An undo passes through applying, then a rescan, before it reaches review.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::scanning, Phase::review}));
  EXPECT_TRUE(fixture.exists("a.jpg") && fixture.exists("b.png") && fixture.exists("c.mp3"));
  EXPECT_FALSE(view.isUndoShown());
  // Exactly one change of Undo's visibility, and that change is to hidden.
  ASSERT_EQ(undoShown.count(), 1);
  EXPECT_EQ(undoShown.at(0).at(0).toBool(), false);
  // The same view now reports the undo's own outcome in its header line.
  EXPECT_EQ(read(view).line, "Put 3 files back.");
}

TEST(ResultTest, DoneScansTheFolderAgain) {
  WindowFixture fixture;
  auto model = reviewThree(fixture);
  testing::sortAll(*model);
  ResultView view(model);
  QTest::mouseClick(view.defaultButton(), Qt::LeftButton);
  // Done starts the rescan at once, so the scanning phase is visible right after the click; it
  // ends in review without undoing the sort.
  EXPECT_EQ(model->phase().get(), Phase::scanning);
  ASSERT_TRUE(testing::waitUntil([&] { return model->phase().get() == Phase::review; }));
  EXPECT_TRUE(fixture.exists("Images/a.jpg")) << "Done moves nothing";
}

// What `view`, shown at `size`, draws in the row of its first moved file
// (the row under the section title).
testing::PaintRecord drawnInFirstMovedRow(ResultView& view, QSize size) {
  // The view must be shown and exposed so that the list lays out its rows and gives real rects.
  view.resize(size);
  view.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  QListView* list = view.findChild<QListView*>();
  const testing::PaintRecord drawn = testing::recordPaint(list);
  // Row 0 is the "Moved" section title, so row 1 is the first moved file.
  QRect row = list->visualRect(list->model()->index(1, 0));
  // visualRect is in viewport coordinates while the paint record is in the list's, so the top left
  // is mapped before within() selects the row's drawing.
  row.moveTopLeft(list->viewport()->mapTo(list, row.topLeft()));
  return drawn.within(row);
}

// A long name is cut in its middle so that its beginning and its extension
// stay; the folder it went to keeps its room beside it.
TEST(ResultTest, AMovedRowDrawsALongNameCutInItsMiddle) {
  WindowFixture fixture;
  // 150 x's make the name far wider than the row, so it has to be elided.
  const std::string name = "holiday-" + std::string(150, 'x') + "-last.jpg";
  fixture.addFile(name);
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  testing::sortAll(*model);
  ResultView view(model);
  const testing::PaintRecord shown = drawnInFirstMovedRow(view, {960, 640});
  const QStringList texts = shown.textList();
  // The row holds exactly two texts: the cut name and its destination.
  ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts.filter("Images").size(), 1) << texts.join(" | ").toStdString();
  const QStringList cut = texts.filter("holiday-");
  ASSERT_EQ(cut.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(cut[0].startsWith("holiday-x")) << cut[0].toStdString();
  EXPECT_TRUE(cut[0].endsWith("x-last.jpg")) << cut[0].toStdString();
  // U+2026 is the horizontal ellipsis that marks where the name was cut.
  EXPECT_TRUE(cut[0].contains(QChar(0x2026))) << cut[0].toStdString();
}

// At the narrowest the window allows, a long name and a long destination
// both keep a part of the row, the name ending before the destination's
// folder begins.
TEST(ResultTest, AMovedRowKeepsItsNameAndDestinationApartAtTheNarrowestWidth) {
  WindowFixture fixture;
  // A destination 60 y's long, outside the chosen folder, so that the destination's text competes
  // with the name for the row.
  const std::string papers =
      fixture.root() + "/Papers kept for the tax office of " + std::string(60, 'y');
  std::filesystem::create_directories(papers);
  testing::sendPapersTo(fixture, papers);
  const std::string name = "statement-" + std::string(150, 'x') + "-last.pdf";
  fixture.addFile(name);
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  testing::sortAll(*model);
  ResultView view(model);
  const testing::PaintRecord shown = drawnInFirstMovedRow(view, {720, 480});
  ASSERT_EQ(shown.texts.size(), 2u) << shown.textList().join(" | ").toStdString();
  const testing::DrawnText* file = nullptr;
  const testing::DrawnText* destination = nullptr;
  for (const auto& text : shown.texts) {
    (text.text.startsWith("statement-") ? file : destination) = &text;
  }
  ASSERT_TRUE(file && destination) << shown.textList().join(" | ").toStdString();
  EXPECT_TRUE(file->text.endsWith("x-last.pdf")) << file->text.toStdString();
  EXPECT_TRUE(destination->text.endsWith("yyy")) << destination->text.toStdString();
  // The name's right edge is estimated as its origin plus its advance in the list's font.
  const QFontMetricsF metrics(view.findChild<QListView*>()->font());
  EXPECT_LT(file->at.x() + metrics.horizontalAdvance(file->text), destination->at.x())
      << "the name runs into its destination";
  for (const auto& picture : shown.pictures) {
    // Only pictures recognised as the folder symbol are checked; any other picture in the row is
    // passed over.
    if (!testing::colorOfSymbol(picture.image, Symbol::folder)) continue;
    EXPECT_LT(file->at.x() + metrics.horizontalAdvance(file->text), picture.rect.left())
        << "the name runs into the destination's folder symbol";
  }
}

// Everything the screen shows reaches assistive technology.
TEST(ResultTest, AScreenReaderFindsEveryText) {
  WindowFixture fixture;
  auto model = reviewThree(fixture);
  // The same blocking file as in the failure case, so the screen has both a moved section and a
  // failed section.
  fixture.addFile("Images", "not a folder");
  testing::sortAll(*model);
  ResultView view(model);
  view.resize(960, 640);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  QStringList heard;
  // Invisible nodes are skipped together with everything under them, since a reader would not
  // reach them; every other non-empty name is collected.
  std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
    if (node->state().invisible) return;
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) heard << name;
    for (int child = 0; child < node->childCount(); ++child) visit(node->child(child));
  };
  visit(QAccessible::queryAccessibleInterface(&view));

  // The first entry is the symbol label's accessible name in the failed case, the text that stands
  // in for the triangle.
  const QStringList expected{"Some files could not be moved",
                             "Sorted 1 file",
                             "2 files could not be moved. Nothing was lost — they are still "
                             "where they were.",
                             "Moved",
                             "c.mp3, Audio",
                             "Could not be moved",
                             "Undo",
                             "Done"};
  for (const QString& text : expected) {
    EXPECT_TRUE(heard.contains(text))
        << text.toStdString() << " not in " << heard.join(" | ").toStdString();
  }
  // Failed rows carry the fixture's folder path, which differs from run to run, so a.jpg's row is
  // matched by its prefix and must appear exactly once.
  EXPECT_EQ(heard.filter("a.jpg, Could not create").size(), 1);
}

// The title's ring shows exactly while the title holds the keyboard: not
// while the keyboard is elsewhere, not once it has moved on, and not while
// another window has it, the title still the one it would come back to. As
// the window last showed it, not as a fresh drawing would.
TEST(ResultTest, TheTitlesRingShowsOnlyWhileTheTitleHoldsTheKeyboard) {
  WindowFixture fixture;
  fixture.addFile("a.jpg");
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  testing::sortAll(*model);
  ResultView screen(model);
  screen.resize(720, 480);
  screen.show();
  // The window must be active at the start: a ring is expected only while the title has focus in
  // the active window.
  screen.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
  QLabel* title = screen.title();
  QPushButton* done = screen.defaultButton();
  // A second top-level window that takes activation away from the screen.
  QWidget elsewhere;

  // Pixels of the focus colour around the title, as the window shows them.
  auto ringPixels = [&] {
    testing::settle();
    // The area covers the title plus 12 pixels on each side and 8 above and below, where a ring
    // would be drawn. grabWindow reads the window as it appears on screen.
    const QRect around = title->geometry().adjusted(-12, -8, 12, 8);
    const QImage shown =
        screen.screen()
            ->grabWindow(screen.winId(), around.x(), around.y(), around.width(), around.height())
            .toImage();
    // Only pixels that exactly match the palette's focus colour are counted.
    const QRgb ring = focusColor(screen.palette()).rgb();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) count += shown.pixel(x, y) == ring ? 1 : 0;
    }
    return count;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool ringed;
  };
  // The steps run in order and each depends on where the previous one left the focus. Done is
  // reached with the tab focus reason, and the title with the other reason.
  const Step steps[] = {
      {"the keyboard on Done", [&] { done->setFocus(Qt::TabFocusReason); }, false},
      {"the keyboard on the title", [&] { title->setFocus(Qt::OtherFocusReason); }, true},
      {"the keyboard moved on to Done", [&] { done->setFocus(Qt::TabFocusReason); }, false},
      {"the keyboard back on the title", [&] { title->setFocus(Qt::OtherFocusReason); }, true},
      {"another window in front",
       [&] {
         elsewhere.show();
         elsewhere.activateWindow();
         // An ASSERT inside a lambda returns only from the lambda, though its failure is still
         // recorded.
         ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
       },
       false},
      {"the window in front again",
       [&] {
         screen.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Focus is checked separately from the pixels. hasFocus is false while another window is
    // active, even though the title remains the window's focus widget.
    EXPECT_EQ(title->hasFocus(), step.ringed);
    const int pixels = ringPixels();
    // A ring round the title, not a pixel or two of a letter.
    if (step.ringed) {
      EXPECT_GT(pixels, 40);
    } else {
      EXPECT_LT(pixels, 10);
    }
  }
}

}  // namespace
}  // namespace ombrix
