/*
 * Presents the shared source list as a flat three-column table and passes user actions on through
 * callbacks. The model reads rows straight from the list but keeps its own count of the rows the
 * views know, so whoever changes the list must then call ShowAddedRows, Reload or ChecksChanged.
 * Drops go from the view to the model, which extracts local paths for its callback;
 * ExpandDroppedPaths can turn such paths into single files.
 */
#include "ui/window/sourcelistview.h"

#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "app/job/texts.h"

namespace lumora::ui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---------------------------------------------------------------- model
TSourceListModel::TSourceListModel(TSourceList& list, TLanguage lang, QObject* parent)
    : QAbstractTableModel(parent), list_(list), lang_(lang) {
  shown_ = list_.Count();
}

// Rows have no children, so a valid parent gets 0, as Qt expects of a table.
int TSourceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int TSourceListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QIcon TSourceListModel::IconFor(const TSourceRow& row) const {
  // The shell gives one icon per file type: cache by extension.
  const QString ext = Q(FileExtensionAsWritten(row.FileName)).toLower();
  // The first file met with an extension decides the icon for the later ones. The fallback icon is
  // cached too, so a failed lookup is not repeated.
  auto it = iconCache_.find(ext);
  if (it != iconCache_.end()) return *it;
  QIcon icon = icons_.icon(QFileInfo(Q(row.FullPath())));
  if (icon.isNull()) icon = icons_.icon(QFileIconProvider::File);
  iconCache_.insert(ext, icon);
  return icon;
}

QVariant TSourceListModel::data(const QModelIndex& index, int role) const {
  // The bound is the list's current count, not shown_: after a removal a view may still ask for
  // old rows until Reload runs.
  if (!index.isValid() || index.row() >= list_.Count()) return QVariant();
  const TSourceRow& row = list_.Rows()[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kColumnFile: return Q(row.FileName);
        case kColumnSize: return Q(row.SizeText);
        case kColumnPath: return Q(row.Folder);
      }
      break;
    case Qt::ToolTipRole:
      return Q(row.FullPath());
    case Qt::CheckStateRole:
      if (index.column() == kColumnFile) return row.Checked ? Qt::Checked : Qt::Unchecked;
      break;
    case Qt::DecorationRole:
      if (index.column() == kColumnFile) return IconFor(row);
      break;
  }
  return QVariant();
}

// Accepts only check changes in the file column while unlocked. OnUserCheck is called from here
// and not from ChecksChanged, so changes made by the program do not trigger it.
bool TSourceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (locked_ || role != Qt::CheckStateRole || index.column() != kColumnFile || index.row() >= list_.Count())
    return false;
  list_.SetChecked(index.row(), value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  if (OnUserCheck) OnUserCheck();
  return true;
}

QVariant TSourceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  const TTextSet& t = TextSet(lang_);
  switch (section) {
    case kColumnFile: return QString::fromUtf8(t.ColumnFile);
    case kColumnSize: return QString::fromUtf8(t.ColumnSize);
    case kColumnPath: return QString::fromUtf8(t.ColumnPath);
  }
  return QVariant();
}

Qt::ItemFlags TSourceListModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the empty area below the rows; without this flag files could not
  // be dropped there.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  if (index.column() == kColumnFile && !locked_) f |= Qt::ItemIsUserCheckable;
  return f;
}

QStringList TSourceListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

bool TSourceListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
  return !locked_ && data && data->hasUrls();
}

bool TSourceListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
  // The check is repeated here, so a list locked during the drag still refuses the drop.
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  QStringList paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (!paths.isEmpty() && OnDropPaths) OnDropPaths(paths);
  return true;
}

// Announces only the new tail. With 5 rows shown and 8 in the list, rows 5 to 7 are inserted.
// shown_ changes between the begin and end calls because Qt needs rowCount to give the old value
// at the first and the new one at the second. A shrunken list gets a full reset instead.
void TSourceListModel::ShowAddedRows() {
  const int now = list_.Count();
  if (now <= shown_) {
    if (now < shown_) Reload();
    return;
  }
  beginInsertRows(QModelIndex(), shown_, now - 1);
  shown_ = now;
  endInsertRows();
}

// A model reset also makes the views drop their selection and current row.
void TSourceListModel::Reload() {
  beginResetModel();
  shown_ = list_.Count();
  endResetModel();
}

void TSourceListModel::ChecksChanged() {
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, 0), {Qt::CheckStateRole});
}

void TSourceListModel::SetLocked(bool locked) {
  locked_ = locked;
  // The lock changes the item flags, so the views are told to query the first column again.
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, 0));
}

// ---------------------------------------------------------------- view
TSourceListView::TSourceListView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Equal row heights spare the view from measuring each row, which matters for long lists.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

void TSourceListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Insert && OnInsertKey) {
    OnInsertKey();
    return;
  }
  if (event->key() == Qt::Key_Delete && OnDeleteKey) {
    OnDeleteKey();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TSourceListView::dragEnterEvent(QDragEnterEvent* event) {
  // The view accepts anything with URLs here, even while the rows are locked; the model makes the
  // final decision.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    QTreeView::dragEnterEvent(event);
}

void TSourceListView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    QTreeView::dragMoveEvent(event);
}

// ---------------------------------------------------------------- select-all box
TSelectAllBox::TSelectAllBox(QWidget* parent) : QCheckBox(parent) { setTristate(true); }

void TSelectAllBox::SetState(TCheckState state) {
  // Blocking the signals keeps a state set by the program from reaching handlers as if it were a
  // click.
  const QSignalBlocker block(this);
  setCheckState(state == csChecked ? Qt::Checked : state == csGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}

TCheckState TSelectAllBox::State() const {
  switch (checkState()) {
    case Qt::Checked: return csChecked;
    case Qt::PartiallyChecked: return csGrayed;
    default: return csUnchecked;
  }
}

// Qt calls this on a click to advance the state. The base version is left out, so the box stays as
// it is until the owner calls SetState.
void TSelectAllBox::nextCheckState() {
  if (OnUserClick) OnUserClick();
}

// ---------------------------------------------------------------- drops
QStringList ExpandDroppedPaths(const QStringList& paths, int limit) {
  QStringList out;
  for (const QString& p : paths) {
    if (out.size() >= limit) break;
    const QFileInfo info(p);
    // Whatever is not a folder passes through unchanged, including a path that does not exist.
    if (!info.isDir()) {
      out << p;
      continue;
    }
    QStringList found;
    QDirIterator it(p, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext() && out.size() + found.size() < limit) found << it.next();
    // Sorting is done per folder, so the order of the dropped items is kept. It comes after the
    // cut: with a limit of 5 and 2 paths already collected, a folder of 10 files gives the first 3
    // the iterator finds, not the first 3 by name.
    std::sort(found.begin(), found.end());
    out << found;
  }
  return out;
}

}  // namespace lumora::ui
