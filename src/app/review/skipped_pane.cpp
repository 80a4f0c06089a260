#include "app/review/skipped_pane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numeric>
#include <string>
#include <string_view>

#include "app/common/accessible_roles.h"
#include "app/common/file_icon.h"
#include "app/common/icon_cache.h"
#include "app/common/inset_list_style.h"
#include "app/common/sectioned_list_view.h"
#include "app/common/symbols.h"
#include "app/common/texts.h"
#include "rozuzed/support/unicode.h"

namespace ombrix {

using sortappkit::SkippedRow;

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Texts in plain order: by the code points of their canonical (NFC) forms.
// A text in ASCII is its own canonical form, so only the others are
// composed, once each, rather than on every comparison.
class PlainOrderKeys {
 public:
  std::string_view operator()(const std::string& text) {
    if (isAscii(text)) return text;
    return composed_.emplace_back(rozuzed::nfc(text));
  }

 private:
  std::deque<std::string> composed_;
};

// Sorts `places` (of texts keyed by `keys`) by their keys, keeping the order
// of equal ones. Each key's first bytes are copied beside its place, so that
// most comparisons read neither the key nor the row it lies in, scattered as
// those are over a large plan; and a merge sort, since the plan comes in an
// order close to this one (by name, numbers by their value).
void sortByKey(std::vector<uint32_t>& places, const std::vector<std::string_view>& keys) {
  // Small, so that a large plan's sort takes few pages of fresh memory.
  struct Ranked {
    std::array<char, 12> head{};
    uint32_t place;
  };
  std::vector<Ranked> ranked(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string_view key = keys[places[i]];
    ranked[i].place = places[i];
    std::memcpy(ranked[i].head.data(), key.data(), std::min(key.size(), ranked[i].head.size()));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&keys](const Ranked& a, const Ranked& b) {
    // memcmp compares bytes unsigned, as texts compare.
    const int order = std::memcmp(a.head.data(), b.head.data(), a.head.size());
    return order != 0 ? order < 0 : keys[a.place] < keys[b.place];
  });
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = ranked[i].place;
}

}  // namespace

// One row per section title followed by its files, in one flat list, over
// the rows it was given. A file's icon is its item's own, which arrives
// later than the row: the row is redrawn then.
class SkippedListModel : public QAbstractListModel {
 public:
  static constexpr int explanationRole = Qt::UserRole;
  static constexpr int placeRole = Qt::UserRole + 1;

  explicit SkippedListModel(QObject* parent) : QAbstractListModel(parent) {
    connect(&IconCache::shared(), &IconCache::pathIconReady, this, [this](const QString& path) {
      const auto found = rowOfPath_.constFind(path);
      if (found == rowOfPath_.constEnd()) return;
      const QModelIndex at = index(*found);
      emit dataChanged(at, at, {Qt::DecorationRole});
    });
  }

  void setRows(const std::vector<SkippedRow>* rows) {
    beginResetModel();
    rows_ = rows;
    sections_.clear();
    entries_.clear();
    headings_.clear();
    rowOfPath_.clear();
    if (rows_ != nullptr) order();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& entry = entries_[index.row()];
    const Section& section = sections_[entry.section];
    if (entry.heading) {
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return texts::sectionTitle(qs(section.label), static_cast<int64_t>(section.count));
      }
      return {};
    }
    if (rows_ == nullptr || entry.row >= rows_->size()) return {};
    const SkippedRow& row = (*rows_)[entry.row];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return qs(row.name);
      case Qt::AccessibleDescriptionRole:
      case explanationRole:
        return qs(row.explanation);
      case Qt::DecorationRole:
        // Only rows that were drawn wait for their item's icon.
        rowOfPath_.insert(qs(row.url.path()), index.row());
        return FileIcon::icon(row.url, true);
      case placeRole:
        return static_cast<int>(insetPlace(
            static_cast<std::size_t>(index.row() - headings_[entry.section] - 1), section.count));
      default:
        return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

  bool isSection(const QModelIndex& index) const {
    return index.isValid() && entries_[index.row()].heading;
  }
  const std::vector<int>& headingRows() const { return headings_; }

 private:
  struct Section {
    std::string label;
    std::size_t count = 0;
  };
  struct Entry {
    uint32_t section;
    // The file's place among the rows given; 0 for a heading.
    uint32_t row;
    bool heading;
  };

  // Sections in the order of their labels, each label's files in the order
  // of their names; ties keep the order of the rows given.
  void order() {
    const std::vector<SkippedRow>& rows = *rows_;
    PlainOrderKeys plain;
    std::vector<std::string_view> labels;
    std::vector<std::vector<uint32_t>> members;
    std::vector<std::string_view> names(rows.size());
    std::size_t last = 0;
    for (uint32_t r = 0; r < rows.size(); ++r) {
      names[r] = plain(rows[r].name);
      const std::string& label = rows[r].reasonLabel;
      // Few reasons, and the files of one often follow each other.
      std::size_t s = last;
      if (s >= labels.size() || rows[members[s].front()].reasonLabel != label) {
        s = 0;
        while (s < labels.size() && rows[members[s].front()].reasonLabel != label) ++s;
        if (s == labels.size()) {
          labels.push_back(plain(label));
          members.emplace_back();
        }
      }
      members[s].push_back(r);
      last = s;
    }
    std::vector<uint32_t> byLabel(labels.size());
    std::iota(byLabel.begin(), byLabel.end(), 0u);
    sortByKey(byLabel, labels);
    entries_.reserve(rows.size() + labels.size());
    headings_.reserve(labels.size());
    for (const uint32_t s : byLabel) {
      std::vector<uint32_t>& files = members[s];
      sortByKey(files, names);
      const auto section = static_cast<uint32_t>(sections_.size());
      sections_.push_back({rows[files.front()].reasonLabel, files.size()});
      headings_.push_back(static_cast<int>(entries_.size()));
      entries_.push_back({section, 0, true});
      for (const uint32_t r : files) entries_.push_back({section, r, false});
    }
  }

  const std::vector<SkippedRow>* rows_ = nullptr;
  std::vector<Section> sections_;
  std::vector<Entry> entries_;
  std::vector<int> headings_;
  mutable QHash<QString, int> rowOfPath_;
};

namespace {

constexpr int kRowHeight = 28;
constexpr int kSectionHeight = 30;
constexpr int kSpacing = 6;

// Section titles above boxes of rows; a row is its icon, its name cut in the
// middle and its explanation cut at the end.
class SkippedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto* model = static_cast<const SkippedListModel*>(index.model());
    painter->save();
    if (model->isSection(index)) {
      const QRect text =
          InsetListStyle::boxRect(option.rect).adjusted(InsetListStyle::padding / 2, 0, 0, -4);
      QFont bold = option.font;
      bold.setBold(true);
      painter->setFont(bold);
      painter->setPen(secondaryColor());
      painter->drawText(
          text, Qt::AlignLeft | Qt::AlignBottom,
          QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
      painter->restore();
      return;
    }
    InsetListStyle::paintRow(
        painter, option, static_cast<InsetPlace>(index.data(SkippedListModel::placeRole).toInt()));
    const QRect cell = InsetListStyle::boxRect(option.rect)
                           .adjusted(InsetListStyle::padding, 0, -InsetListStyle::padding, 0);
    const QFontMetrics metrics(option.font);
    const int middle = cell.top() + cell.height() / 2;
    int x = cell.left();
    qvariant_cast<QIcon>(index.data(Qt::DecorationRole))
        .paint(painter, QRect(x, middle - FileIcon::defaultSize / 2, FileIcon::defaultSize,
                              FileIcon::defaultSize));
    x += FileIcon::defaultSize + kSpacing;

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString explanation = index.data(SkippedListModel::explanationRole).toString();
    const int room = cell.right() - x;
    const int explanationWidth = metrics.horizontalAdvance(explanation);
    // The name keeps what it needs unless that leaves the explanation less
    // than half; each is cut in its own way.
    const int nameWidthNeeded = metrics.horizontalAdvance(name);
    const int nameRoom =
        std::min(nameWidthNeeded, std::max(room - kSpacing - explanationWidth, room / 2));
    const QString shownName =
        nameRoom >= nameWidthNeeded ? name : metrics.elidedText(name, Qt::ElideMiddle, nameRoom);
    const int nameWidth = metrics.horizontalAdvance(shownName);
    painter->setFont(option.font);
    painter->setPen(InsetListStyle::textColor(option));
    painter->drawText(QRect(x, cell.top(), nameWidth, cell.height()), Qt::AlignVCenter, shownName);
    x += nameWidth + kSpacing;
    const int explanationRoom = std::max(cell.right() - x, 0);
    painter->setPen(InsetListStyle::secondaryTextColor(option));
    painter->drawText(QRect(x, cell.top(), explanationRoom, cell.height()), Qt::AlignVCenter,
                      metrics.elidedText(explanation, Qt::ElideRight, explanationRoom));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto* model = static_cast<const SkippedListModel*>(index.model());
    return {0, model->isSection(index) ? kSectionHeight : kRowHeight};
  }
};

}  // namespace

SkippedPane::SkippedPane(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(16, 8, 16, 8);
  headerLayout->setSpacing(6);
  auto* symbol = new QLabel(header);
  symbol->setPixmap(symbolIcon(Symbol::leftAlone, secondaryColor()).pixmap(16, 16));
  symbol->setAccessibleName(tr("Left alone"));
  headerLayout->addWidget(symbol);
  title_ = new HeadingLabel(header);
  QFont headline = title_->font();
  headline.setBold(true);
  title_->setFont(headline);
  headerLayout->addWidget(title_);
  headerLayout->addStretch(1);
  layout->addWidget(header);

  body_ = new QStackedWidget(this);
  emptyPage_ = new QWidget(body_);
  auto* emptyLayout = new QVBoxLayout(emptyPage_);
  emptyLayout->setContentsMargins(16, 16, 16, 16);
  empty_ = new QLabel(tr("Every file in this folder matched a rule."), emptyPage_);
  empty_->setWordWrap(true);
  emptyLayout->addWidget(empty_);
  emptyLayout->addStretch(1);
  setTextColor(empty_, secondaryColor());
  body_->addWidget(emptyPage_);

  auto* list = new SectionedListView(
      [](const QModelIndex& index) {
        return static_cast<const SkippedListModel*>(index.model())->isSection(index);
      },
      body_);
  list_ = list;
  rows_ = new SkippedListModel(list_);
  list_->setModel(rows_);
  list->setHeadingRows([rows = rows_] { return rows->headingRows(); });
  list_->setItemDelegate(new SkippedRowDelegate(list_));
  InsetListStyle::applyTo(list_);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  body_->addWidget(list_);
  layout->addWidget(body_, 1);

  setRows(nullptr, 0);
}

void SkippedPane::setRows(const std::vector<SkippedRow>* rows, int64_t total) {
  title_->setText(total == 0 ? tr("Nothing left alone") : texts::filesLeftAlone(total));
  // The list is named by the pane's title, which a reader then says as
  // the keyboard comes into the pane.
  list_->setAccessibleName(title_->text());
  rows_->setRows(total == 0 ? nullptr : rows);
  body_->setCurrentWidget(total == 0 ? emptyPage_ : static_cast<QWidget*>(list_));
}

bool SkippedPane::isListShown() const {
  return body_->currentWidget() == list_;
}

}  // namespace ombrix
