#pragma once
// Block devices arriving and leaving, from udev's netlink monitor, read on
// the GUI thread through a socket notifier. Where no udev daemon runs (a
// container, a rescue shell) nothing would ever arrive on that socket, so the
// sysfs block folder is compared every few seconds instead.

#include <QObject>
#include <QStringList>

struct udev;
struct udev_monitor;
class QSocketNotifier;
class QTimer;

namespace sl::ui {

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    enum class Source { kAuto, kPolling };

    explicit DeviceMonitor(QObject* parent = nullptr, Source source = Source::kAuto, int pollMilliseconds = 3000);
    ~DeviceMonitor() override;
    // True while udev is watched; false when sysfs is polled.
    bool Active() const { return notifier_ != nullptr; }
    // Compares the block folder with the last look (the polling step).
    void Poll();

signals:
    void arrived();
    void removed();

private:
    void OnReadable();
    void StartPolling(int milliseconds);
    static QStringList BlockDevices();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
    QStringList known_;
};

}  // namespace sl::ui
