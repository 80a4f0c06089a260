// The preview window over real files: images, PDFs, text, anything else, and
// files that have gone since they were highlighted.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "app/preview/preview_window.h"
#include "app/preview/reader_process.h"
#include "app/shell/app_delegate.h"
#include "rozuzed/testing/temporary_folder.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

using Shown = PreviewWindow::Shown;
using rozuzed::FileURL;

// Each test writes its files into a fresh temporary folder and drives a real OmbrixAppDelegate,
// which makes the preview window only when first shown with something to preview, as the test at
// 481 checks.
class PreviewWindowTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder / name; }
  FileURL url(const std::string& name) const { return FileURL::fromPath(path(name)); }

  // A 300×100 photo whose camera was turned: it is to be shown upright,
  // 100 wide and 300 high.
  FileURL turnedPhoto() {
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QImageWriter writer(QString::fromStdString(path("turned.jpg")), "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return url("turned.jpg");
  }

  // An A5 page stands portrait, so its rendered first page must come out taller than wide.
  FileURL pdf() {
    QPdfWriter writer(QString::fromStdString(path("letter.pdf")));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    painter.drawText(QRectF(0, 0, 2000, 400), QStringLiteral("Dear reader"));
    // Ending the painter finishes the PDF on disk before its URL reaches the preview.
    painter.end();
    return url("letter.pdf");
  }

  FileURL text(const std::string& name, const std::string& contents) {
    rozuzed::testing::writeFile(path(name), contents);
    return url(name);
  }

  // Shows the preview and waits until its current file is on show.
  PreviewWindow& shown() {
    // Toggles only when hidden, since a toggle on an open preview would close it; this lets tests
    // call shown() again to reopen after Space or Escape.
    if (!delegate.isPreviewVisible()) delegate.togglePreview();
    PreviewWindow* window = delegate.previewWindow();
    // Any state other than loading or nothing counts as settled, so a failed read that ends on
    // details or gone also returns here.
    EXPECT_TRUE(testing::waitUntil([window] {
      return window->shown() != Shown::loading && window->shown() != Shown::nothing;
    }));
    return *window;
  }

  // Takes an int so the loop at 595 can pass keys from a plain initializer list.
  void press(int key) {
    QTest::keyClick(delegate.previewWindow(), static_cast<Qt::Key>(key));
    // Waits only past loading, not past nothing: a closing key or an emptied list may leave the
    // window with nothing, and the wait must not stall then.
    testing::waitUntil([this] { return delegate.previewWindow()->shown() != Shown::loading; });
  }

  rozuzed::testing::TemporaryFolder folder;
  // Declared after the folder, so it is destroyed first, while the files it may still be reading
  // are there.
  OmbrixAppDelegate delegate;
};

TEST_F(PreviewWindowTest, AnImageIsShownUprightAndFitted) {
  delegate.setPreviewURLs({turnedPhoto()});
  PreviewWindow& window = shown();
  EXPECT_EQ(window.shown(), Shown::image);
  EXPECT_EQ(window.shownImage().size(), QSize(100, 300));
  EXPECT_EQ(window.windowTitle(), "turned.jpg");
  EXPECT_TRUE(window.windowFlags() & Qt::Tool);
  EXPECT_FALSE(window.isModal());

  // At 400×240 the 1:3 image is bound by height: at most 240 high gives about 80 wide, so width×3
  // stays within 3 of the height after rounding.
  window.resize(400, 240);
  testing::settle();
  const QSize drawn = window.drawnImageSize();
  EXPECT_LE(drawn.height(), 240);
  EXPECT_NEAR(drawn.width() * 3, drawn.height(), 3) << "scaled as a whole";
}

TEST_F(PreviewWindowTest, APdfShowsItsFirstPage) {
  delegate.setPreviewURLs({pdf()});
  PreviewWindow& window = shown();
  ASSERT_EQ(window.shown(), Shown::image);
  const QImage page = window.shownImage();
  EXPECT_GT(page.height(), page.width()) << "an A5 page stands upright";
  // The corner pixel is the page's background, showing a real render rather than an empty image.
  EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(PreviewWindowTest, ATextFileShowsItsStart) {
  delegate.setPreviewURLs({text("long.txt", "Dear reader,\n" + std::string(20000, 'x'))});
  PreviewWindow& window = shown();
  ASSERT_EQ(window.shown(), Shown::text);
  EXPECT_TRUE(window.shownText().startsWith("Dear reader,\nxxx"));
  // The text limit is 8 × 1024 = 8192 characters here, all ASCII, so the long file is cut exactly
  // there.
  EXPECT_EQ(window.shownText().size(), 8 * 1024);

  // A character cut by the limit is left out rather than garbled.
  delegate.setPreviewURLs({text("accents.txt", std::string(8191, 'a') + "é")});
  // The window is already open, so this waits for the reload to bring the new file in place of the
  // old text.
  testing::waitUntil([&] { return window.shownText().startsWith("aaa"); });
  EXPECT_EQ(window.shownText(), QString(8191, QLatin1Char('a')));
}

TEST_F(PreviewWindowTest, AnythingElseShowsItsNameKindAndSize) {
  // 532 bytes of x under an .mp3 name: nothing the preview can show, so it falls back to name,
  // kind and size.
  const FileURL song = text("song.mp3", std::string(532, 'x'));
  delegate.setPreviewURLs({song});
  PreviewWindow& window = shown();
  EXPECT_EQ(window.shown(), Shown::details);
  // The kind is looked up the same way the window is expected to, from the file's path, so the
  // comparison holds whatever the local MIME database calls it.
  const QString kind =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(song.path())).comment();
  ASSERT_FALSE(kind.isEmpty());
  EXPECT_EQ(window.shownTexts(), (QStringList{"song.mp3", kind, "532 bytes"}));
  // A reader hears the details with the name of the window.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name),
            "song.mp3, " + kind + ", 532 bytes");
}

TEST_F(PreviewWindowTest, AFileThatHasGoneIsSaidToBeGone) {
  const FileURL photo = turnedPhoto();
  // Removed after it was written but before being listed, so the URL names a file that has gone.
  std::filesystem::remove(photo.path());
  delegate.setPreviewURLs({photo});
  PreviewWindow& window = shown();
  EXPECT_EQ(window.shown(), Shown::gone);
  EXPECT_EQ(window.shownTexts(), QStringList{"“turned.jpg” is no longer where it was."});
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name),
            "“turned.jpg” is no longer where it was.");
}

// Four files: Left at 0 and Right at 3 stay put, while Down and Up page like Right and Left (464
// goes 1→2, 470 goes 3→2).
TEST_F(PreviewWindowTest, TheArrowKeysPageAndSpaceOrEscapeClose) {
  const FileURL moved = text("moved.txt", "soon elsewhere");
  delegate.setPreviewURLs({turnedPhoto(), pdf(), moved, text("notes.txt", "notes")});
  PreviewWindow& window = shown();
  EXPECT_EQ(window.position(), 0);
  press(Qt::Key_Left);
  EXPECT_EQ(window.position(), 0) << "nothing before the first";
  press(Qt::Key_Right);
  EXPECT_EQ(window.windowTitle(), "letter.pdf");
  EXPECT_EQ(window.shown(), Shown::image);

  // Moved after it was highlighted.
  std::filesystem::rename(moved.path(), path("elsewhere.txt"));
  press(Qt::Key_Down);
  EXPECT_EQ(window.shown(), Shown::gone);
  press(Qt::Key_Right);
  EXPECT_EQ(window.shownText(), "notes");
  press(Qt::Key_Right);
  EXPECT_EQ(window.position(), 3) << "nothing after the last";
  press(Qt::Key_Up);
  EXPECT_EQ(window.position(), 2);

  press(Qt::Key_Space);
  EXPECT_FALSE(delegate.isPreviewVisible());
  shown();
  EXPECT_EQ(window.position(), 2) << "opened again where it was";
  press(Qt::Key_Escape);
  EXPECT_FALSE(delegate.isPreviewVisible());
}

TEST_F(PreviewWindowTest, ANewListReloadsAnOpenPreviewAndOpensNone) {
  delegate.togglePreview();
  EXPECT_EQ(delegate.previewWindow(), nullptr) << "nothing to preview";
  delegate.setPreviewURLs({text("a.txt", "first")});
  EXPECT_EQ(delegate.previewWindow(), nullptr) << "a new list opens nothing";

  PreviewWindow& window = shown();
  EXPECT_EQ(window.shownText(), "first");
  // An open window reloads on a new list and starts at its first entry.
  delegate.setPreviewURLs({text("b.txt", "second"), text("c.txt", "third")});
  EXPECT_TRUE(testing::waitUntil([&] { return window.shownText() == "second"; }));
  press(Qt::Key_Right);
  EXPECT_EQ(window.shownText(), "third");
  // Position 1 is beyond this one-entry list, so the preview starts again at 0.
  delegate.setPreviewURLs({text("d.txt", "fourth")});
  EXPECT_TRUE(testing::waitUntil([&] { return window.shownText() == "fourth"; }))
      << "the place was beyond the new list, so it starts over";

  // An empty list clears what is shown but leaves the window open.
  delegate.setPreviewURLs({});
  EXPECT_TRUE(testing::waitUntil([&] { return window.shown() == Shown::nothing; }));
  EXPECT_TRUE(delegate.isPreviewVisible());
}

// Without its reader (not installed, or not a program) the preview says
// what each file is, at once rather than once a read would have run out of
// time.
TEST_F(PreviewWindowTest, WithoutItsReaderAFileShowsItsDetailsAtOnce) {
  // A shell script without its execute bit, so it cannot be run as a reader.
  rozuzed::testing::writeFile(path("not-a-program"), "#!/bin/sh\necho\n");
  std::filesystem::create_directory(path("a-folder"));
  const struct {
    const char* reader;
    std::string program;
  } cases[] = {
      {"missing", path("no-such-reader")},
      {"not executable", path("not-a-program")},
      {"a folder", path("a-folder")},
  };
  // Restores the default reader when the test ends, even after an ASSERT returns early.
  struct PutBack {
    ~PutBack() { ReaderProcess::replaceProgram({}); }
  } putBack;
  const QString kind = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment();
  ASSERT_FALSE(kind.isEmpty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    ReaderProcess::replaceProgram(QString::fromStdString(c.program));
    // &c - cases gives 0, 1, 2, so each case lists a new file and the preview must load again.
    const std::string name = std::string("notes-") + std::to_string(&c - cases) + ".txt";
    delegate.setPreviewURLs({text(name, "Dear reader")});
    if (!delegate.isPreviewVisible()) delegate.togglePreview();
    PreviewWindow& window = *delegate.previewWindow();
    // Only pending events are let through, not a wait: the details must be there at once, not
    // after the read's time limit.
    testing::settle();
    EXPECT_TRUE(window.shown() == Shown::details) << "nothing shown yet";
    EXPECT_EQ(window.shownTexts().join(" | ").toStdString(), name + " | " + kind.toStdString());
    // A reader id of 0 means no reader process was started.
    EXPECT_EQ(window.readerId(), 0);
  }
}

TEST_F(PreviewWindowTest, AnUnreadableImageFallsBackToItsDetails) {
  // Text under a .png name: decoding as an image fails and the details are shown instead.
  const FileURL broken = text("broken.png", "not a picture at all");
  delegate.setPreviewURLs({broken});
  PreviewWindow& window = shown();
  EXPECT_EQ(window.shown(), Shown::details);
  EXPECT_EQ(window.shownTexts().front(), "broken.png");
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Wherever the main window is, the preview opens beside it when there is
// room, and wholly on the screen when there is not.
TEST(PreviewPlaceTest, OpensBesideTheWindowAndWhollyOnScreen) {
  // The available area leaves out panels and may not start at 0,0, so every case is placed from
  // its top-left.
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QRect window;
    QSize preview;
    bool beside;  // clear of the window
  };
  const QPoint origin = room.topLeft();
  // "Left only" puts the window 10 pixels from the right edge, too little for a 320-wide preview
  // there, so it must go left; the last case asks for more than the screen, so to stay inside the
  // preview must come out smaller than asked.
  const Case cases[] = {
      {"room on the right", QRect(origin + QPoint(10, 10), QSize(300, 200)), QSize(320, 240), true},
      {"room on the left only", QRect(origin + QPoint(room.width() - 310, 10), QSize(300, 200)),
       QSize(320, 240), true},
      {"no room on either side", QRect(origin, room.size() - QSize(20, 20)), QSize(400, 300),
       false},
      {"larger than the screen", QRect(origin, QSize(300, 200)), room.size() + QSize(200, 200),
       false},
  };
  for (const Case& c : cases) {
    QWidget window;
    window.setGeometry(c.window);
    PreviewWindow preview(&window);
    preview.resize(c.preview);
    preview.placeBeside(&window);
    EXPECT_TRUE(room.contains(preview.geometry())) << c.name;
    // Only where room exists is the preview required to be clear of the window; otherwise being on
    // screen is enough.
    if (c.beside) {
      EXPECT_FALSE(preview.geometry().intersects(window.geometry())) << c.name;
    }
  }
}

TEST_F(PreviewWindowTest, AClosedPreviewLeavesWhatAReaderListsAndComesBackWhenShownAgain) {
  // The application's windows as a screen reader lists them.
  const auto listed = [](QWidget* window) {
    // The application's accessible children are the top-level windows a screen reader lists; a
    // child may be null, hence the check.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; i < app->childCount(); ++i) {
      if (app->child(i) && app->child(i)->object() == window) return true;
    }
    return false;
  };
  delegate.setPreviewURLs({text("notes.txt", "Dear reader")});
  PreviewWindow& window = shown();
  EXPECT_TRUE(listed(&window));

  for (int key : {Qt::Key_Escape, Qt::Key_Space}) {
    press(key);
    ASSERT_FALSE(window.isVisible());
    // The window leaves the list only some time after hiding, so this waits rather than checking
    // at once.
    EXPECT_TRUE(testing::waitUntil([&] { return !listed(&window); })) << key;
    shown();
    EXPECT_TRUE(window.isVisible()) << key;
    EXPECT_TRUE(listed(&window)) << key;
  }
}

}  // namespace
}  // namespace ombrix
