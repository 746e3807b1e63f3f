// The online services as the main window sees them: one object made at
// window creation, given the data folder, the interface language, the window
// and the banner's placeholder for the advertising area.
//
// In the Chinese interface the advertising panel fills the placeholder and
// shows the stored list at once; in the English one the placeholder stays
// hidden and no advertisement code runs. The window's 2-second start timer
// calls OnStartTimer, which starts the update check and, in Chinese, the
// advertisement refresh. Addresses and the offline switch come from
// LoadOnlineSettings unless given.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/online/online_settings.h"

class QWidget;

namespace lumora::online {

class AdvertPanel;
class UpdateCheck;

class OnlineServices : public QObject {
  Q_OBJECT

 public:
  OnlineServices(const QString& dataFolder, bool chinese, QWidget* window, QWidget* advertPlaceholder,
                 QObject* parent = nullptr);
  OnlineServices(const QString& dataFolder, const OnlineSettings& settings, bool chinese, QWidget* window,
                 QWidget* advertPlaceholder, QObject* parent = nullptr);

  void OnStartTimer();

  UpdateCheck* Updates() const { return updates_; }
  AdvertPanel* Panel() const { return panel_; }  // null in the English interface

 private:
  bool chinese_;
  UpdateCheck* updates_;
  QPointer<AdvertPanel> panel_;
};

}  // namespace lumora::online
