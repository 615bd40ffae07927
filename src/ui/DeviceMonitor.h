#pragma once
// Block devices arriving and leaving, from udev's netlink monitor, read on
// the GUI thread through a socket notifier.

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace sl::ui {

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;
    // False when udev cannot be watched (no udev in a container, for one).
    bool Active() const { return notifier_ != nullptr; }

signals:
    void arrived();
    void removed();

private:
    void OnReadable();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace sl::ui
