#include "app/review/moves_table_model.h"

#include <QCoreApplication>
#include <algorithm>

#include "app/common/file_icon.h"
#include "app/common/symbols.h"
#include "app/common/texts.h"

namespace ombrix {

using sortappkit::DestinationGroup;
using sortappkit::GroupSelectionState;
using sortappkit::MoveRow;
using sortappkit::PlanViewModel;

namespace {

// Top-level rows carry this internal id; a move row carries childId().
constexpr quintptr headerId = 0;

Qt::CheckState checkStateOf(GroupSelectionState state) {
  switch (state) {
    case GroupSelectionState::all:
      return Qt::Checked;
    case GroupSelectionState::mixed:
      return Qt::PartiallyChecked;
    case GroupSelectionState::none:
      break;
  }
  return Qt::Unchecked;
}

}  // namespace

MovesTableModel::MovesTableModel(std::shared_ptr<sortappkit::AppModel> model, QObject* parent)
    : QAbstractItemModel(parent), model_(std::move(model)) {}

const PlanViewModel* MovesTableModel::plan() const {
  const auto& plan = model_->plan().get();
  return plan ? &*plan : nullptr;
}

void MovesTableModel::reload() {
  beginResetModel();
  groupStart_.clear();
  groupSelected_.clear();
  groupBytes_.clear();
  selected_.clear();
  selectedTotal_ = 0;
  shownPlan_.reset();
  if (const PlanViewModel* current = plan()) {
    shownPlan_ = current->id;
    const auto& selection = model_->selection().get();
    groupStart_.reserve(current->groups.size() + 1);
    groupStart_.push_back(0);
    for (const auto& group : current->groups) {
      groupStart_.push_back(groupStart_.back() + group.rows.size());
    }
    selected_.reserve(groupStart_.back());
    groupSelected_.reserve(current->groups.size());
    groupBytes_.reserve(current->groups.size());
    for (const auto& group : current->groups) {
      std::size_t count = 0;
      int64_t bytes = 0;
      for (const auto& row : group.rows) {
        const bool on = selection.isSelected(row.key);
        selected_.push_back(on ? 1 : 0);
        count += on ? 1 : 0;
        bytes += row.size;
      }
      groupSelected_.push_back(count);
      groupBytes_.push_back(bytes);
      selectedTotal_ += count;
    }
  }
  rebuildIndex();
  endResetModel();
}

void MovesTableModel::rebuildIndex() {
  firstOfKey_.clear();
  firstOfKey_.rehash(0);
  nextSameKey_.clear();
  const PlanViewModel* current = plan();
  // Without shared keys every row is its key's only row, and a whole
  // folder's index would hold the window for nothing.
  if (!current || !current->sharesKeys) return;
  firstOfKey_.reserve(selected_.size());
  std::unordered_map<std::string_view, RowRef> lastOfKey;
  for (uint32_t g = 0; g < current->groups.size(); ++g) {
    const auto& rows = current->groups[g].rows;
    for (uint32_t r = 0; r < rows.size(); ++r) {
      const RowRef ref{g, r};
      auto [found, inserted] = firstOfKey_.try_emplace(rows[r].key.value, ref);
      if (inserted) continue;
      // A key seen before: chain this row behind the last row of that key.
      const auto last = lastOfKey.try_emplace(rows[r].key.value, found->second).first;
      nextSameKey_.emplace(flatIndex(last->second), ref);
      last->second = ref;
    }
  }
}

std::vector<MovesTableModel::RowRef> MovesTableModel::sharingKeys(std::vector<RowRef> rows) const {
  if (nextSameKey_.empty()) return rows;
  const PlanViewModel* current = plan();
  std::vector<RowRef> out;
  std::vector<uint8_t> seen(selected_.size(), 0);
  for (const RowRef& ref : rows) {
    const auto first = firstOfKey_.find(current->groups[ref.group].rows[ref.row].key.value);
    if (first == firstOfKey_.end()) continue;
    for (std::optional<RowRef> at = first->second; at;) {
      if (!seen[flatIndex(*at)]) {
        seen[flatIndex(*at)] = 1;
        out.push_back(*at);
      }
      const auto next = nextSameKey_.find(flatIndex(*at));
      at = next == nextSameKey_.end() ? std::nullopt : std::optional<RowRef>(next->second);
    }
  }
  return out;
}

void MovesTableModel::beginOwnChange(std::vector<RowRef> rows) {
  ownChange_ = sharingKeys(std::move(rows));
}

void MovesTableModel::endOwnChange() {
  ownChange_.reset();
}

void MovesTableModel::selectionChanged(const std::vector<RowRef>* touched) {
  const PlanViewModel* current = plan();
  // A plan that has just replaced the one shown is taken whole by reload().
  if (!current || current->id != shownPlan_) return;
  if (!touched && ownChange_) touched = &*ownChange_;
  const auto& selection = model_->selection().get();

  std::vector<uint8_t> groupTouched(groupSelected_.size(), 0);
  auto compare = [&](RowRef ref) {
    const std::size_t flat = flatIndex(ref);
    const bool on = selection.isSelected(current->groups[ref.group].rows[ref.row].key);
    if (on == static_cast<bool>(selected_[flat])) return false;
    selected_[flat] = on ? 1 : 0;
    if (on) {
      ++groupSelected_[ref.group];
      ++selectedTotal_;
    } else {
      --groupSelected_[ref.group];
      --selectedTotal_;
    }
    groupTouched[ref.group] = 1;
    return true;
  };

  std::vector<RowRef> changed;
  if (touched) {
    for (const RowRef& ref : *touched) {
      if (compare(ref)) changed.push_back(ref);
    }
    std::sort(changed.begin(), changed.end());
  } else {
    for (uint32_t g = 0; g < current->groups.size(); ++g) {
      const auto rows = static_cast<uint32_t>(current->groups[g].rows.size());
      for (uint32_t r = 0; r < rows; ++r) {
        if (compare({g, r})) changed.push_back({g, r});
      }
    }
  }
  // Each run of neighbouring rows is one signal.
  for (std::size_t first = 0; first < changed.size();) {
    std::size_t last = first;
    while (last + 1 < changed.size() && changed[last + 1].group == changed[first].group &&
           changed[last + 1].row == changed[last].row + 1) {
      ++last;
    }
    emit dataChanged(indexOf(changed[first]), indexOf(changed[last]), {Qt::CheckStateRole});
    first = last + 1;
  }
  for (uint32_t g = 0; g < groupTouched.size(); ++g) {
    if (!groupTouched[g]) continue;
    const QModelIndex header = groupIndex(g);
    emit dataChanged(header, header, {Qt::CheckStateRole, groupStateRole});
  }
}

GroupSelectionState MovesTableModel::stateOf(uint32_t group) const {
  const std::size_t count = groupSelected_[group];
  const std::size_t rows = groupStart_[group + 1] - groupStart_[group];
  if (count == 0) return GroupSelectionState::none;
  return count == rows ? GroupSelectionState::all : GroupSelectionState::mixed;
}

const MoveRow* MovesTableModel::moveRow(const QModelIndex& index) const {
  const auto ref = rowRef(index);
  if (!ref) return nullptr;
  return &plan()->groups[ref->group].rows[ref->row];
}

const DestinationGroup* MovesTableModel::group(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() != headerId || index.model() != this) return nullptr;
  const PlanViewModel* current = plan();
  if (!current || static_cast<std::size_t>(index.row()) >= current->groups.size()) return nullptr;
  return &current->groups[index.row()];
}

std::optional<MovesTableModel::RowRef> MovesTableModel::rowRef(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == headerId || index.model() != this) {
    return std::nullopt;
  }
  const PlanViewModel* current = plan();
  const std::optional<uint32_t> group = groupOfChild(index.internalId());
  if (!current || !group || *group >= current->groups.size() ||
      static_cast<std::size_t>(index.row()) >= current->groups[*group].rows.size()) {
    return std::nullopt;
  }
  return RowRef{*group, static_cast<uint32_t>(index.row())};
}

// Qt finds a persistent index (a reader holds one for every cell it has
// asked for) by a hash that adds row, column and internal id. With ids
// 1, 2, 3 … for the groups, the rows of many groups fell on the same few
// thousand hashes, and a reader that walked 100,000 moves kept Qt busy for
// minutes. An id of 16 times the moves before the group, plus 8, gives
// every cell of the table a hash of its own, as in a flat list: 16 times
// its move's place, plus 8 and its column, where a heading's is 16 times
// its group's place plus its column.
static_assert(MovesTableModel::columns <= 8);

quintptr MovesTableModel::childId(uint32_t group) const {
  return 8 + 16 * static_cast<quintptr>(groupStart_[group]);
}

std::optional<uint32_t> MovesTableModel::groupOfChild(quintptr id) const {
  if (id < 8 || (id - 8) % 16 != 0 || groupStart_.size() < 2) return std::nullopt;
  const auto start = static_cast<std::size_t>((id - 8) / 16);
  // A group with no moves starts where the next one does; a move is of
  // the last group starting there.
  // The first group starts at 0, so some group starts at or before `start`.
  const auto after = std::upper_bound(groupStart_.begin(), groupStart_.end() - 1, start);
  const auto group = static_cast<std::size_t>(after - groupStart_.begin()) - 1;
  if (groupStart_[group] != start) return std::nullopt;
  return static_cast<uint32_t>(group);
}

QModelIndex MovesTableModel::indexOf(RowRef ref, int column) const {
  return createIndex(static_cast<int>(ref.row), column, childId(ref.group));
}

QModelIndex MovesTableModel::groupIndex(uint32_t group, int column) const {
  return createIndex(static_cast<int>(group), column, headerId);
}

std::optional<int> MovesTableModel::displayRow(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || groupStart_.empty()) return std::nullopt;
  if (index.internalId() == headerId) {
    const auto group = static_cast<std::size_t>(index.row());
    if (group + 1 >= groupStart_.size()) return std::nullopt;
    return static_cast<int>(group + groupStart_[group]);
  }
  const std::optional<uint32_t> group = groupOfChild(index.internalId());
  if (!group) return std::nullopt;
  return static_cast<int>(*group + groupStart_[*group] + 1 + static_cast<std::size_t>(index.row()));
}

int MovesTableModel::displayRowCount() const {
  if (groupStart_.empty()) return 0;
  return static_cast<int>(groupStart_.size() - 1 + groupStart_.back());
}

QModelIndex MovesTableModel::indexAtDisplayRow(int row, int column) const {
  if (row < 0 || row >= displayRowCount() || column < 0 || column >= columns) return {};
  const auto shown = static_cast<std::size_t>(row);
  // The last group whose heading lies at or above the row: a group's
  // heading is shown at its place plus the rows of the groups before it.
  std::size_t low = 0;
  std::size_t high = groupStart_.size() - 1;
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    if (middle + groupStart_[middle] <= shown) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const std::size_t heading = low + groupStart_[low];
  if (shown == heading) return groupIndex(static_cast<uint32_t>(low), column);
  return indexOf({static_cast<uint32_t>(low), static_cast<uint32_t>(shown - heading - 1)}, column);
}

QModelIndex MovesTableModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columns || row >= rowCount(parent)) return {};
  if (!parent.isValid()) return groupIndex(static_cast<uint32_t>(row), column);
  return indexOf({static_cast<uint32_t>(parent.row()), static_cast<uint32_t>(row)}, column);
}

QModelIndex MovesTableModel::parent(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == headerId) return {};
  const std::optional<uint32_t> group = groupOfChild(index.internalId());
  return group ? groupIndex(*group) : QModelIndex();
}

int MovesTableModel::rowCount(const QModelIndex& parent) const {
  if (groupStart_.empty()) return 0;
  if (!parent.isValid()) return static_cast<int>(groupStart_.size() - 1);
  if (parent.internalId() != headerId || parent.column() != 0) return 0;
  const auto group = static_cast<std::size_t>(parent.row());
  return static_cast<int>(groupStart_[group + 1] - groupStart_[group]);
}

int MovesTableModel::columnCount(const QModelIndex&) const {
  return columns;
}

QVariant MovesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || groupStart_.empty()) return {};
  if (index.internalId() == headerId) {
    if (group(index) == nullptr) return {};
    return groupData(static_cast<uint32_t>(index.row()), index.column(), role);
  }
  const auto ref = rowRef(index);
  if (!ref) return {};
  return moveData(*ref, index.column(), role);
}

QVariant MovesTableModel::groupData(uint32_t g, int column, int role) const {
  const DestinationGroup& group = plan()->groups[g];
  const GroupSelectionState state = stateOf(g);
  const auto summary = [&] {
    return texts::groupSummary(static_cast<int64_t>(group.rows.size()),
                               formatByteCount(groupBytes_[g]));
  };
  if (column == checkColumn) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return qs(group.displayName);
      case Qt::CheckStateRole:
        return checkStateOf(state);
      case groupStateRole:
        return static_cast<int>(state);
      case summaryRole:
        return summary();
      default:
        return {};
    }
  }
  // Hidden under the header's span; read only by assistive technology.
  if (column == nameColumn && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
    return summary();
  }
  return {};
}

QVariant MovesTableModel::moveData(RowRef ref, int column, int role) const {
  const MoveRow& row = plan()->groups[ref.group].rows[ref.row];
  switch (column) {
    case checkColumn:
      // No name of its own: a reader names a file's check box by its
      // column and reads the file's name from the cell beside it; named by
      // the file, the row would say the name twice over.
      if (role == Qt::CheckStateRole)
        return selected_[flatIndex(ref)] ? Qt::Checked : Qt::Unchecked;
      return {};
    case nameColumn:
      switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
          return qs(row.name);
        case Qt::DecorationRole:
          return FileIcon::icon(row.sourceURL);
        case renamedToRole:
          if (auto renamed = row.renamedTo()) return qs(*renamed);
          return {};
        case crossVolumeRole:
          return row.isCrossVolume;
        case Qt::AccessibleDescriptionRole: {
          QStringList marks;
          if (auto renamed = row.renamedTo()) {
            marks << renamedMark(qs(*renamed)) << renamedHelp();
          }
          if (row.isCrossVolume) marks << crossVolumeHelp();
          return marks.join(QLatin1Char(' '));
        }
        default:
          return {};
      }
    case sizeColumn:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return formatByteCount(row.size);
      }
      if (role == Qt::ForegroundRole) return secondaryColor();
      return {};
    case ruleColumn:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qs(row.ruleName);
      if (role == Qt::ForegroundRole) return secondaryColor();
      return {};
    default:
      return {};
  }
}

bool MovesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != checkColumn) return false;
  const bool on = value.toInt() == Qt::Checked;
  if (const DestinationGroup* target = group(index)) {
    const uint32_t g = static_cast<uint32_t>(index.row());
    std::vector<RowRef> rows;
    rows.reserve(target->rows.size());
    for (uint32_t r = 0; r < target->rows.size(); ++r) rows.push_back({g, r});
    beginOwnChange(std::move(rows));
    model_->setGroup(*target, on);
    endOwnChange();
    return true;
  }
  const auto ref = rowRef(index);
  if (!ref) return false;
  if (on == static_cast<bool>(selected_[flatIndex(*ref)])) return true;
  beginOwnChange({*ref});
  model_->toggle(plan()->groups[ref->group].rows[ref->row]);
  endOwnChange();
  return true;
}

Qt::ItemFlags MovesTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  // A move row is a leaf: said so, the view keeps no record per row of
  // whether it is open.
  if (index.internalId() != headerId) flags |= Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == checkColumn) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant MovesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // The check column shows no title, yet a reader names the column of
  // every check box it passes.
  if (role == Qt::AccessibleTextRole && section == checkColumn) return tr("Selected");
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case nameColumn:
      return tr("Name");
    case sizeColumn:
      return tr("Size");
    case ruleColumn:
      return tr("Matched Rule");
    default:
      return QString();
  }
}

QString MovesTableModel::renamedMark(const QString& newName) {
  return tr("→ %1").arg(newName);
}

QString MovesTableModel::renamedHelp() {
  return tr("A file of that name is already there, so this one is being renamed.");
}

QString MovesTableModel::crossVolumeHelp() {
  return tr("On another volume: copied and verified before the original is moved to the Trash.");
}

}  // namespace ombrix
