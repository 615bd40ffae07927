/*
 * Turns changes in the set of block devices into the signals arrived() and removed(), which carry
 * no device name. The constructor picks one of two sources for the object's whole life: a udev
 * monitor whose descriptor wakes OnReadable, or a timer that calls Poll. A udev set-up step that
 * fails also leads to the timer. known_ serves the polling alone and holds the names seen at the
 * last look.
 */
#include "ui/DeviceMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

#include <cstring>

#include "platform/BlockDevices.h"

namespace sl::ui {

DeviceMonitor::DeviceMonitor(QObject* parent, Source source, int pollMilliseconds) : QObject(parent) {
    // udev's socket stays silent without its daemon, whose control socket tells it runs.
    const bool daemon = QFileInfo::exists(QStringLiteral("/run/udev/control"));
    if (source == Source::kPolling || !daemon) {
        StartPolling(pollMilliseconds);
        return;
    }
    udev_ = udev_new();
    if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0 || udev_monitor_get_fd(monitor_) < 0) {
        StartPolling(pollMilliseconds);
        return;
    }
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DeviceMonitor::OnReadable);
}

DeviceMonitor::~DeviceMonitor() {
    // The notifier goes first, since it watches a descriptor that belongs to the monitor.
    delete notifier_;
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
}

void DeviceMonitor::OnReadable() {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) return;
    // The action text belongs to the device, so the unref has to come last.
    const char* action = udev_device_get_action(device);
    if (action != nullptr && std::strcmp(action, "add") == 0) emit arrived();
    if (action != nullptr && std::strcmp(action, "remove") == 0) emit removed();
    udev_device_unref(device);
}

QStringList DeviceMonitor::BlockDevices() {
    QStringList names = QDir(QString::fromStdString(SysfsRoot()) + QStringLiteral("/block"))
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorted so that Poll can tell an unchanged folder by comparing the two lists.
    names.sort();
    return names;
}

void DeviceMonitor::StartPolling(int milliseconds) {
    known_ = BlockDevices();
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &DeviceMonitor::Poll);
    poll_->start(milliseconds);
}

void DeviceMonitor::Poll() {
    const QStringList now = BlockDevices();
    if (now == known_) return;
    bool added = false, gone = false;
    for (const QString& name : now) added = added || !known_.contains(name);
    for (const QString& name : known_) gone = gone || !now.contains(name);
    // Stored before the signals, so a slot that calls Poll does not report the same change again.
    // With sda and sdb known and sda and sdc found, both signals go out.
    known_ = now;
    if (added) emit arrived();
    if (gone) emit removed();
}

}  // namespace sl::ui
