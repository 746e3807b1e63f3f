// The source list of the main window: a table model over the TSourceList
// rows (file name with check box and the file's icon, size text, folder),
// and the view with its header sorting, drop of files and folders, keys and
// pop-up menu, plus the three-state select-all box above it.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QTreeView>
#include <functional>

#include "app/job/job.h"
#include "app/job/sourcelist.h"

namespace lumora::ui {

class TSourceListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TSourceListModel(TSourceList& list, TLanguage lang, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  QStringList mimeTypes() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // Tells the views about rows the list gained since the last call (the
  // list only grows while files are added).
  void ShowAddedRows();
  // Tells the views that rows were removed, sorted or re-checked.
  void Reload();
  void ChecksChanged();
  // While a run reads the list the check boxes are locked.
  void SetLocked(bool locked);
  bool Locked() const { return locked_; }

  // The paths of a drop (files, and the files of dropped folders).
  std::function<void(const QStringList&)> OnDropPaths;
  // A row's check box was changed by the user.
  std::function<void()> OnUserCheck;

 private:
  QIcon IconFor(const TSourceRow& row) const;

  TSourceList& list_;
  TLanguage lang_;
  int shown_ = 0;
  bool locked_ = false;
  QFileIconProvider icons_;
  mutable QHash<QString, QIcon> iconCache_;  // by lower-case extension
};

class TSourceListView : public QTreeView {
  Q_OBJECT
 public:
  explicit TSourceListView(QWidget* parent = nullptr);

  std::function<void()> OnInsertKey;
  std::function<void()> OnDeleteKey;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
};

// The select-all box: three states that only the program sets; a click by
// the user is reported and the owner decides the new state.
class TSelectAllBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TSelectAllBox(QWidget* parent = nullptr);
  void SetState(TCheckState state);
  TCheckState State() const;
  std::function<void()> OnUserClick;

 protected:
  void nextCheckState() override;
};

// The files to add for a drop: dropped files as they are, the files of a
// dropped folder (and its subfolders) in name order. Unreadable folders are
// skipped; at most `limit` paths are collected.
QStringList ExpandDroppedPaths(const QStringList& paths, int limit = 1000000);

}  // namespace lumora::ui
