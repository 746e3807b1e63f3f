/*
 * Ties the update check and the advertising panel to the main window. The constructor makes the
 * update check in either language but builds and starts the panel only for Chinese with a
 * placeholder; OnStartTimer later sets off the timed work of whichever of them exist.
 */
#include "ui/online/online_services.h"

#include <QVBoxLayout>
#include <QWidget>

#include "ui/online/advert_panel.h"
#include "ui/online/update_check.h"

namespace lumora::online {

OnlineServices::OnlineServices(const QString& dataFolder, bool chinese, QWidget* window, QWidget* advertPlaceholder,
                               QObject* parent)
    : OnlineServices(dataFolder, LoadOnlineSettings(dataFolder), chinese, window, advertPlaceholder, parent) {}

OnlineServices::OnlineServices(const QString& dataFolder, const OnlineSettings& settings, bool chinese,
                               QWidget* window, QWidget* advertPlaceholder, QObject* parent)
    : QObject(parent), chinese_(chinese), updates_(new UpdateCheck(dataFolder, settings, window, this)) {
  if (!advertPlaceholder) return;
  if (!chinese) {
    advertPlaceholder->hide();
    return;
  }
  panel_ = new AdvertPanel(dataFolder, settings, advertPlaceholder);
  auto* layout = qobject_cast<QVBoxLayout*>(advertPlaceholder->layout());
  // A widget holds only one layout, so a new one is made only where the placeholder has none.
  if (!layout && !advertPlaceholder->layout()) {
    layout = new QVBoxLayout(advertPlaceholder);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  if (layout) layout->addWidget(panel_);
  advertPlaceholder->show();
  panel_->Start();
}

void OnlineServices::OnStartTimer() {
  updates_->Schedule(chinese_);
  // panel_ reads null if the panel was destroyed before the timer fired.
  if (chinese_ && panel_) panel_->ScheduleRefresh();
}

}  // namespace lumora::online
