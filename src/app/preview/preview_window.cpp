/*
 * Shows a preview of one file in a list, in a tool window placed beside the main one, and steps
 * through the list with the arrow keys. load() clears the pages and starts a ReaderProcess on the
 * current file; its finished signal arrives in present(). present() turns to one page of a stacked
 * layout: a scaled image, read-only text, or a details page with icon, name, kind and size, which
 * also tells of a file that has vanished. The blank page shows while the reader works. stale_
 * marks a list that changed while the window was hidden, so the next show loads it. A hide by the
 * program cancels the reader, then drops the native window.
 */
#include "app/preview/preview_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/texts.h"
#include "app/preview/reader_process.h"

namespace ombrix {
namespace {

constexpr int kIconSize = 128;

}  // namespace

// Qt::Tool makes it a tool window belonging to its parent.
PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
  // Closing the main window ends the application even while this is open.
  setAttribute(Qt::WA_QuitOnClose, false);
  setMinimumSize(320, 240);
  resize(640, 480);
  reader_ = new ReaderProcess(this);
  // present() looks up the current file when the result arrives, not when the read began.
  connect(reader_, &ReaderProcess::finished, this, &PreviewWindow::present);

  pages_ = new QStackedLayout(this);
  blankPage_ = new QWidget(this);
  pages_->addWidget(blankPage_);

  imagePage_ = new QLabel(this);
  imagePage_->setAlignment(Qt::AlignCenter);
  // The Ignored policy stops the pixmap from driving the window's size; fitImage rescales it when
  // the window is resized instead.
  imagePage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  imagePage_->setMinimumSize(1, 1);
  pages_->addWidget(imagePage_);

  textPage_ = new QPlainTextEdit(this);
  textPage_->setReadOnly(true);
  textPage_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The arrow keys page through the files rather than move a cursor.
  textPage_->setFocusPolicy(Qt::NoFocus);
  pages_->addWidget(textPage_);

  detailsPage_ = new QWidget(this);
  auto* details = new QVBoxLayout(detailsPage_);
  details->addStretch(1);
  icon_ = new QLabel(detailsPage_);
  icon_->setAlignment(Qt::AlignCenter);
  name_ = new QLabel(detailsPage_);
  QFont nameFont = name_->font();
  nameFont.setBold(true);
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
  name_->setFont(nameFont);
  kind_ = new QLabel(detailsPage_);
  size_ = new QLabel(detailsPage_);
  for (QLabel* label : {name_, kind_, size_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text, so a file name containing markup characters is shown literally.
    label->setTextFormat(Qt::PlainText);
    details->addWidget(label);
  }
  // Placed at index 1, after the first stretch, so the icon sits above the name.
  details->insertWidget(1, icon_);
  details->addStretch(1);
  pages_->addWidget(detailsPage_);
}

std::optional<rozuzed::FileURL> PreviewWindow::currentURL() const {
  // Nothing at -1 or past the end of the list.
  if (position_ < 0 || position_ >= static_cast<int>(urls_.size())) return std::nullopt;
  return urls_[static_cast<std::size_t>(position_)];
}

QStringList PreviewWindow::shownTexts() const {
  QStringList texts;
  for (QLabel* label : {name_, kind_, size_}) {
    // Hidden and empty labels are skipped: for a vanished file only its message is returned.
    if (!label->isHidden() && !label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

QSize PreviewWindow::drawnImageSize() const {
  const QPixmap pixmap = imagePage_->pixmap();
  // In logical pixels: on a screen with a device pixel ratio of 2, a 400-pixel-wide pixmap reports
  // 200.
  return pixmap.isNull() ? QSize() : pixmap.deviceIndependentSize().toSize();
}

QString PreviewWindow::shownText() const {
  return shown_ == Shown::text ? textPage_->toPlainText() : QString();
}

void PreviewWindow::reload(const std::vector<rozuzed::FileURL>& urls) {
  urls_ = urls;
  // The position is kept if it is still in range, else it returns to the first file, even if
  // another file now sits at that position.
  if (position_ >= static_cast<int>(urls_.size())) position_ = 0;
  stale_ = true;
  // While hidden, loading waits for showEvent.
  if (isVisible()) load();
}

void PreviewWindow::step(int by) {
  const int next = position_ + by;
  // No wrap-around: stepping past either end does nothing.
  if (next < 0 || next >= static_cast<int>(urls_.size())) return;
  position_ = next;
  load();
}

void PreviewWindow::load() {
  stale_ = false;
  clearShown();
  const std::optional<rozuzed::FileURL> url = currentURL();
  // With no file there will be no reader result, so shownChanged is emitted here.
  if (!url) {
    reader_->cancel();
    shown_ = Shown::nothing;
    setWindowTitle(QString());
    emit shownChanged();
    return;
  }
  // Stays loading, on the blank page that clearShown chose, until present() runs; no shownChanged
  // is sent yet.
  shown_ = Shown::loading;
  setWindowTitle(qs(url->lastPathComponent()));
  reader_->start(qs(url->path()));
}

pid_t PreviewWindow::readerId() const {
  return reader_->readerId();
}

void PreviewWindow::present(const FilePreview& preview) {
  const std::optional<rozuzed::FileURL> url = currentURL();
  // A result arriving after the list was emptied is dropped.
  if (!url) return;
  const QString name = qs(url->lastPathComponent());
  // Shows again the labels that the vanished-file case hides.
  icon_->show();
  kind_->show();
  size_->show();
  switch (preview.kind) {
    case FilePreview::Kind::image:
      shown_ = Shown::image;
      image_ = preview.image;
      imagePage_->setAccessibleName(name);
      pages_->setCurrentWidget(imagePage_);
      fitImage();
      break;
    case FilePreview::Kind::text:
      shown_ = Shown::text;
      textPage_->setPlainText(preview.text);
      textPage_->setAccessibleName(name);
      pages_->setCurrentWidget(textPage_);
      break;
    case FilePreview::Kind::gone:
      shown_ = Shown::gone;
      icon_->hide();
      kind_->hide();
      size_->hide();
      name_->setText(tr("“%1” is no longer where it was.").arg(name));
      setAccessibleName(name_->text());
      pages_->setCurrentWidget(detailsPage_);
      break;
    case FilePreview::Kind::details: {
      shown_ = Shown::details;
      // The theme's icon for the file's own type, then for its generic type, then Qt's standard
      // file icon.
      QIcon icon = QIcon::fromTheme(preview.iconName, QIcon::fromTheme(preview.genericIconName));
      if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
      icon_->setPixmap(icon.pixmap(kIconSize, kIconSize));
      name_->setText(name);
      kind_->setText(preview.kindName);
      kind_->setVisible(!preview.kindName.isEmpty());
      // An unknown size hides the line; a zero size reads "Zero bytes".
      size_->setText(preview.size ? formatByteCount(*preview.size) : QString());
      size_->setVisible(preview.size.has_value());
      // A reader says the window's name as it comes up, and says it again
      // when it changes while the window is active: the panel's details
      // are heard with the file's name, whichever comes first.
      QStringList heard{name};
      for (const QLabel* detail : {kind_, size_}) {
        if (!detail->text().isEmpty()) heard << detail->text();
      }
      setAccessibleName(heard.join(QStringLiteral(", ")));
      pages_->setCurrentWidget(detailsPage_);
      break;
    }
  }
  emit shownChanged();
}

void PreviewWindow::fitImage() {
  if (image_.isNull()) return;
  const qreal ratio = devicePixelRatioF();
  // The room is measured in device pixels: a 300×200 page at ratio 2 gives 600×400.
  const QSize room = imagePage_->size() * ratio;
  QImage fitted = image_;
  // Only shrinks: an image smaller than the room is drawn at its own pixel size.
  if (image_.width() > room.width() || image_.height() > room.height()) {
    fitted = image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QPixmap pixmap = QPixmap::fromImage(fitted);
  // With the ratio set, the device pixels are drawn at the page's logical size.
  pixmap.setDevicePixelRatio(ratio);
  imagePage_->setPixmap(pixmap);
}

void PreviewWindow::clearShown() {
  pages_->setCurrentWidget(blankPage_);
  image_ = QImage();
  imagePage_->clear();
  textPage_->clear();
  icon_->clear();
  // Named by its title again, the file's name.
  if (!accessibleName().isEmpty()) setAccessibleName(QString());
}

void PreviewWindow::letGo() {
  reader_->cancel();
  clearShown();
  shown_ = Shown::nothing;
  // Marked stale so that the next show loads the file again.
  stale_ = true;
}

void PreviewWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hide from the window system, as when the desktop minimises it, keeps the preview; only a
  // hide or close by the program lets it go.
  if (event->spontaneous()) return;
  letGo();
  // A hidden window keeps its native window, and with it its place among
  // the windows a screen reader lists; it goes once the hiding is over, and
  // the next show makes a new one.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Checked when the queued call runs, so a show in between keeps its native window.
        if (!isVisible() && windowHandle() != nullptr) destroy();
      },
      Qt::QueuedConnection);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step(-1);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step(1);
      return;
    case Qt::Key_Space:
    case Qt::Key_Escape:
      // Space closes the preview as well as Escape.
      close();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void PreviewWindow::placeBeside(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  const QRect beside = window->frameGeometry();
  constexpr int gap = 12;
  // Shrunk to the screen's available area first, so the placement below works with a size that
  // fits.
  resize(size().boundedTo(room.size()));
  const int width = frameGeometry().width();
  const int height = frameGeometry().height();
  int x = beside.right() + 1 + gap;
  if (x + width - 1 > room.right()) x = beside.left() - gap - width;
  // Right of the main window with a 12-pixel gap, else left of it, else flush with the screen's
  // right edge. Screen 0 to 1919, main window 100 to 1299, width 640: x=1312 overruns the right
  // edge, so x=-552; that is off the left edge, so x=1280.
  if (x < room.left()) x = room.right() + 1 - width;
  const int y =
      std::clamp(beside.top(), room.top(), std::max(room.top(), room.bottom() + 1 - height));
  move(std::max(x, room.left()), y);
}

void PreviewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A list or position that changed while hidden is loaded now.
  if (stale_) load();
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Refits only while an image is shown; the other pages lay themselves out.
  if (shown_ == Shown::image) fitImage();
}

}  // namespace ombrix
