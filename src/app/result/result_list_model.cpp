/*
 * Turns one run result into a flat list of rows for the result screen. setRun builds a table of
 * small rows: a heading for each non-empty group, in the fixed order moved, could not be moved,
 * left alone, and then one row for each entry in that group. Each row stores only its kind, its
 * position in the run's list of that kind, and its inset place. title, detail and icon read the
 * run on every request through that position. pathIconReady re-announces the decoration of
 * left-alone rows whose file icon has become available.
 */
#include "app/result/result_list_model.h"

#include "app/common/file_icon.h"
#include "app/common/icon_cache.h"
#include "app/common/symbols.h"
#include "app/common/texts.h"

namespace ombrix {
namespace {

using Kind = ResultListModel::Kind;

}  // namespace

ResultListModel::ResultListModel(QObject* parent) : QAbstractListModel(parent) {
  // Icons that arrive later come through this shared cache's signal. Only left-alone rows are
  // refreshed by it.
  connect(&IconCache::shared(), &IconCache::pathIconReady, this, &ResultListModel::pathIconReady);
}

void ResultListModel::setRun(const sortappkit::RunResult* run) {
  beginResetModel();
  run_ = run;
  rows_.clear();
  sections_.clear();
  if (run_) {
    // Example: 2 moved, 0 failed and 1 left alone gives the rows heading, moved 0, moved 1,
    // heading, left-alone 0, with sections_ = {0, 3}. The empty failed group gets no heading.
    auto addSection = [this](Kind kind, std::size_t count) {
      if (count == 0) return;
      sections_.push_back(static_cast<int>(rows_.size()));
      // A heading's item field holds the Kind of the group it heads, cast to size_t. title() reads
      // it back to pick the heading text.
      rows_.push_back({Kind::section, static_cast<std::size_t>(kind), InsetPlace::only});
      for (std::size_t item = 0; item < count; ++item) {
        rows_.push_back({kind, item, insetPlace(item, count)});
      }
    };
    addSection(Kind::moved, run_->moved.size());
    addSection(Kind::failed, run_->failed.size());
    addSection(Kind::leftAlone, run_->leftAlone.size());
  }
  // Every change happens between begin and end of the reset, so views never read a half-built
  // table.
  endResetModel();
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: valid parents have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString ResultListModel::title(const Row& row) const {
  switch (row.kind) {
    case Kind::section:
      // Any value other than moved and failed, including leftAlone, gets the "Left alone" heading.
      switch (static_cast<Kind>(row.item)) {
        case Kind::moved:
          return tr("Moved");
        case Kind::failed:
          return tr("Could not be moved");
        default:
          return tr("Left alone");
      }
    case Kind::moved:
      return qs(run_->moved[row.item].name);
    case Kind::failed:
      return qs(run_->failed[row.item].name);
    case Kind::leftAlone:
      return qs(run_->leftAlone[row.item].name);
  }
  return QString();
}

QString ResultListModel::detail(const Row& row) const {
  switch (row.kind) {
    case Kind::section:
      return QString();
    case Kind::moved:
      return qs(run_->moved[row.item].destinationName);
    case Kind::failed:
      return qs(run_->failed[row.item].message);
    case Kind::leftAlone:
      return qs(run_->leftAlone[row.item].explanation);
  }
  return QString();
}

QIcon ResultListModel::icon(const Row& row) const {
  switch (row.kind) {
    case Kind::section:
      return QIcon();
    case Kind::moved:
      return FileIcon::icon(run_->moved[row.item].toURL);
    case Kind::failed:
      return symbolIcon(Symbol::failedRow);
    case Kind::leftAlone:
      return FileIcon::icon(run_->leftAlone[row.item].url, true);
  }
  return QIcon();
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  // isValid already excludes negative rows. This check bounds the row from above.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return title(row);
    case Qt::DecorationRole:
      return row.kind == Kind::section ? QVariant() : QVariant(icon(row));
    case Qt::ToolTipRole:
      // Only failed and left-alone rows get a tooltip, carrying their message or explanation. A
      // moved row's destination is shown by the delegate through DetailRole instead.
      return row.kind == Kind::failed || row.kind == Kind::leftAlone ? QVariant(detail(row))
                                                                     : QVariant();
    case Qt::AccessibleTextRole: {
      const QString shown = detail(row);
      // Example: a moved row named a.pdf with destination Documents reads "a.pdf, Documents". A
      // heading has an empty detail, so it reads as its title alone.
      return shown.isEmpty() ? title(row) : title(row) + QStringLiteral(", ") + shown;
    }
    case KindRole:
      return static_cast<int>(row.kind);
    case DetailRole:
      return detail(row);
    case PlaceRole:
      return static_cast<int>(row.place);
    default:
      return {};
  }
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  // Headings stay enabled but cannot be selected.
  if (row.kind == Kind::section) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ResultListModel::pathIconReady(const QString& path) {
  if (!run_) return;
  for (std::size_t position = 0; position < rows_.size(); ++position) {
    const Row& row = rows_[position];
    // This is a linear scan of all rows for each ready path, and every matching left-alone row is
    // refreshed.
    if (row.kind == Kind::leftAlone && qs(run_->leftAlone[row.item].url.path()) == path) {
      const QModelIndex changed = index(static_cast<int>(position));
      emit dataChanged(changed, changed, {Qt::DecorationRole});
    }
  }
}

}  // namespace ombrix
