/*
 * Runs the main window: it loads the skin's pages, turns control notifications into actions and
 * leads the user from choosing a disk to scan, search and recovery, or to making a disk image. The
 * start page sets the work mode and scan kind, which the later pages read. A scan window reports
 * its end by a message posted to this window, which starts the search; the search's message then
 * groups the results and opens the recovery page. The scan targets, the found records and their
 * ticks are shared by these steps, so views are emptied before the data under them changes.
 */
#include "ui/CMainWnd.h"
#include "ui/PreviewPane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QItemSelectionModel>
#include <QUrl>

#include <unistd.h>

#include "core/DiskReader.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "scanlog/ScanSession.h"
#include "ui/AssistMenu.h"
#include "ui/CMessageBox.h"
#include "ui/CPopUpWnd.h"
#include "ui/DeviceMonitor.h"
#include "ui/JobWindows.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Markup.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

// Qt hands out a number no other event uses, so event() can take this type as proof that the
// object is a PostedMessage and cast without a further check.
const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage : public QEvent {
public:
    explicit PostedMessage(int message) : QEvent(kPostedMessageEvent), message_(message) {}
    int Message() const { return message_; }

private:
    int message_;
};

QString Msg(const char* key) { return UiTexts::Instance().Message(key); }

// Texts the window adds to its messages, from the "MainWndHints" section.
QString Hint(const char* key) {
    // A missing key yields the key's name followed by places for two values, so the folder, device
    // or error the caller fills in still reaches the user.
    const TextTable hints = UiTexts::Instance().Section("MainWndHints");
    const auto it = hints.find(key);
    return it == hints.end() ? QString::fromLatin1(key) + QStringLiteral(": %1 %2") : QString::fromStdString(it->second);
}

// Category boxes of the start page and the file-type containers they drive.
struct CategoryBox {
    const char* box;
    const char* container;
};
constexpr CategoryBox kCategoryBoxes[] = {{"ChkPhoto", "FileTypePhoto"},   {"ChkMusic", "FileTypeAudio"},
                                          {"ChkVideo", "FileTypeVideo"},   {"ChkOffice", "FileTypeOffice"},
                                          {"ChkArchive", "FileTypeZip"},   {"ChkOther", "FileTypeOther"}};

// The default for each dialog the window opens. The three that pick a path give an empty string
// when the user cancels, and the callers take that as "do nothing".
CMainWnd::Dialogs DefaultDialogs() {
    CMainWnd::Dialogs d;
    d.pickRecoverFolder = [](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select location for recovery"), QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    d.pickImageFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                            QStringLiteral("Image Files (*.img);;All Files (*)"));
    };
    d.pickImageDestination = [](QWidget* owner, const QString& proposed) {
        // A name typed without an ending gets one, so "disk" becomes "disk.img". An existing file
        // is replaced only after the dialog has asked.
        QFileDialog dialog(owner, QString(), proposed, QStringLiteral("Image Files (*.img)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("img"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };
    d.openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    return d;
}

}  // namespace

// One set for the whole process, shared by all main windows, and made from the defaults on first
// use.
CMainWnd::Dialogs& CMainWnd::CurrentDialogs() {
    static Dialogs dialogs = DefaultDialogs();
    return dialogs;
}

// Empty slots are filled with the defaults, so the window can call each function without testing
// it. Passing an empty set therefore restores the normal dialogs.
void CMainWnd::SetDialogs(Dialogs dialogs) {
    Dialogs defaults = DefaultDialogs();
    if (!dialogs.pickRecoverFolder) dialogs.pickRecoverFolder = defaults.pickRecoverFolder;
    if (!dialogs.pickImageFile) dialogs.pickImageFile = defaults.pickImageFile;
    if (!dialogs.pickImageDestination) dialogs.pickImageDestination = defaults.pickImageDestination;
    if (!dialogs.openFolder) dialogs.openFolder = defaults.openFolder;
    CurrentDialogs() = std::move(dialogs);
}

// The names the constructor hands to Bind, once the pages are loaded. They must match the names in
// the layout files.
const QStringList& CMainWnd::ControlNames() {
    static const QStringList names = {
        "LblProductName", "BtnAssist", "minbtn", "maxbtn", "restorebtn", "closebtn", "ToolBar1", "SubBar1",
        "SubBar2", "MainTitle", "TabScan", "TabRecover", "ToolBar2", "ToolBar2Logo", "Txt1", "Txt2",
        "SelectedFileInfo", "TabPage", "ToolBar3", "BtnPrev", "BtnNext", "ToolBtn", "BtnRecover", "BtnScan",
        "FooterBar", "BtnStart", "ChkRecoverAll", "ChkPhoto", "ChkMusic", "ChkOffice", "ChkVideo", "ChkArchive",
        "ChkOther", "AllTitle", "AllDes", "PhotoTitle", "PhotoDes", "MusicTitle", "MusicDes", "DocumentTitle",
        "DocumentDes", "VideoTitle", "VideoDes", "ArchiveTitle", "ArchiveDes", "OthersTitle", "OthersDes",
        "PartitionListBar", "DiskList", "LabelDiskInfo", "Label1", "Label2", "Label3", "Label4", "Label5",
        "Label6", "BtnLoadImage", "BtnCreateImage", "FileTypePhoto", "FileTypeAudio", "FileTypeVideo",
        "FileTypeOffice", "FileTypeZip", "FileTypeOther", "TxtAdvancedScan", "TypeTree",
        "FileList", "ChkAllListSel", "CheckAll", "PreviewEdit"};
    return names;
}

// The order matters: the skin makes the tab container, the pages go into it, and only then are
// controls bound and looked up by name. A control the layout lacks is skipped in the steps that
// follow, so a partial skin still gives a window.
CMainWnd::CMainWnd() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), skin_(this) {
    setObjectName(QStringLiteral("MainWnd"));
    ApplySkinStyle();
    skin_.Load(QStringLiteral("skin.ui"));
    setWindowTitle(QStringLiteral("Free Sectorlark"));
    if (auto* tabs = skin_.Find<QStackedWidget>("TabPage")) {
        for (const char* page : {"ControlPanel.ui", "ScanDisk.ui", "FileType.ui", "RecoverFile.ui"}) {
            // A page that cannot be loaded keeps its place, so the page numbers hold.
            if (skin_.LoadPage(QString::fromLatin1(page), tabs) == nullptr) tabs->addWidget(new QWidget(tabs));
        }
    }
    skin_.Bind(ControlNames());
    setMinimumSize(1000, 650);
    resize(1000, 650);
    skin_.SetHandler([this](const Notification& n) { OnNotify(n); });
    // A double click on the caption maximises and restores; the button does not.
    skin_.SetCaptionDoubleClick([this] { isMaximized() ? showNormal() : showMaximized(); });

    // Caption buttons: the skin's glyphs, or text ones until they exist.
    const struct {
        const char* name;
        const char* picture;
        const char* glyph;
    } captionButtons[] = {{"BtnAssist", "sysbtn_assist.png", "\u2630"},
                          {"minbtn", "sysbtn_min.png", "\u2013"},
                          {"maxbtn", "sysbtn_max.png", "\u25a1"},
                          {"restorebtn", "sysbtn_restore.png", "\u2750"},
                          {"closebtn", "sysbtn_close.png", "\u2715"}};
    for (const auto& b : captionButtons) {
        auto* button = skin_.Find<QPushButton>(b.name);
        if (button == nullptr) continue;
        const QIcon icon(QStringLiteral(":/skin/") + b.picture);
        // An icon made from a missing file yields a null pixmap, which is how the text glyph comes
        // to be used.
        if (!icon.pixmap(16, 16).isNull()) {
            button->setIcon(icon);
            button->setIconSize(QSize(16, 16));
        } else {
            button->setText(QString::fromUtf8(b.glyph));
        }
    }
    if (auto* logo = skin_.Find<QLabel>("ProductLogo")) {
        const QPixmap picture = SkinPicture(QStringLiteral("app-icon/sectorlark-64.png"), QSize(28, 28));
        if (!picture.isNull()) {
            logo->setPixmap(picture);
        } else {
            logo->hide();
        }
    }
    if (QWidget* page = skin_.Control("ControlPanel")) {
        // A click anywhere on a category card ticks its box.
        for (QWidget* card : page->findChildren<QWidget*>()) {
            // The property marks a widget as a category card and holds the name of its check box;
            // eventFilter reads that name to find the box to click.
            if (!card->property("card").isValid()) continue;
            card->installEventFilter(this);
            card->setCursor(Qt::PointingHandCursor);
        }
        for (QLabel* icon : page->findChildren<QLabel*>()) {
            const QString picture = icon->property("picture").toString();
            if (picture.isEmpty()) continue;
            const QPixmap pixmap = SkinPicture(picture, icon->minimumSize());
            if (!pixmap.isNull()) icon->setPixmap(pixmap);
        }
    }
    // The file-type page: every option of the catalogue, four to a row, ticked.
    for (const FileTypeContainer& container : FileTypeCatalogue()) {
        QWidget* box = skin_.Control(QString::fromStdString(container.name));
        // Options need a grid to be placed in; a container without one is left out of the page.
        auto* grid = box != nullptr ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
        if (grid == nullptr) continue;
        int index = 0;
        for (const FileTypeOption& option : container.options) {
            auto* check = new QCheckBox(QString::fromStdString(option.text), box);
            check->setChecked(true);
            check->setProperty("extensions", QString::fromStdString(option.extensions));
            const QIcon icon(QStringLiteral(":/skin/FileIcon/%1.png").arg(QString::fromStdString(option.picture)));
            if (!icon.pixmap(18, 18).isNull()) check->setIcon(icon);
            // The type tree asks this box whether unlisted types are wanted.
            if (container.name == "FileTypeOther" && index == 0) check->setObjectName(QStringLiteral("OptOtherFileItem"));
            // Row 0 of the grid is left alone. The first option goes to row 1, column 0, and the
            // sixth, with index 5, to row 2, column 1.
            grid->addWidget(check, 1 + index / 4, index % 4);
            ++index;
        }
    }
    if (auto* list = DiskList()) {
        skin_.NameHeader("ListHeaderName", list, 0);
        skin_.NameHeader("ListHeaderType", list, 1);
        skin_.NameHeader("ListHeaderSize", list, 2);
        list->setColumnWidth(0, 250);
        list->setColumnWidth(1, 220);
    }
    if (auto* files = skin_.Find<QTreeView>("FileList")) {
        // Rows come from the model as they are drawn.
        fileModel_ = new FoundFileModel(foundRecords_, ticks_, this);
        files->setModel(fileModel_);
        files->setRootIsDecorated(false);
        // Lets the view work out positions from one row's height instead of measuring every row,
        // which matters when a scan finds very many files.
        files->setUniformRowHeights(true);
        files->setItemsExpandable(false);
        files->setSelectionMode(QAbstractItemView::SingleSelection);
        files->setSelectionBehavior(QAbstractItemView::SelectRows);
        files->setIconSize(QSize(18, 18));
        // Needs an entry for every column of the model, as do the titles in ApplyFileListTitles. A
        // new column means extending both.
        const int widths[] = {28, 180, 80, 140, 140, 90, 60};
        for (int c = 0; c < FoundFileModel::kColumnCount; ++c) files->setColumnWidth(c, widths[c]);
        files->header()->setSectionsClickable(true);
        files->header()->setSortIndicatorShown(false);
        connect(files->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortFileList(column); });
        // The selection model comes into being with setModel, so this must stay after it. A row of
        // -1 tells the preview that nothing is current.
        connect(files->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) { ShowPreview(current.isValid() ? current.row() : -1); });
        connect(fileModel_, &FoundFileModel::rowTicked, this, [this](int row) { OnFileListCheck(row); });
    }
    // The signal comes from the user's clicks and not from setChecked, so code that updates the
    // box does not tick rows. The stored state is asked because the click has already changed the
    // box's own.
    if (auto* all = skin_.Find<QCheckBox>("ChkAllListSel")) {
        // A half-ticked header box clicked ticks every row.
        connect(all, &QCheckBox::clicked, this, [this] { OnAllListCheck(headerBoxState_ != Qt::Checked); });
    }
    if (auto* tree = skin_.Find<CFileTreeUI>("TypeTree")) {
        const char* nodes[][2] = {{"NodePhoto", "Photo"}, {"NodeAudio", "Audio"}, {"NodeVideo", "Video"},
                                  {"NodeOffice", "Office"}, {"NodeZip", "Zip"},   {"NodeOther", "Other"}};
        int category = 0;
        for (const auto& node : nodes) {
            auto* item = new QTreeWidgetItem(tree, QStringList{QString::fromLatin1(node[1])});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            // Numbers the nodes from 0 for Photo to 5 for Other, in the order of the table above,
            // so reordering it changes the category each node stands for. The nodes stay hidden
            // until there is something to list.
            item->setData(0, kTagRole, category++);
            item->setHidden(true);
            skin_.NameItem(QString::fromLatin1(node[0]), item);
        }
    }
    // Devices that come and go refresh the list 5 s later: a burst of events gives one refresh.
    auto* devices = new DeviceMonitor(this);
    // The ids 0 and 1 come back with the timer notification and tell arrival from removal in
    // OnNotify.
    connect(devices, &DeviceMonitor::arrived, this, [this] { skin_.StartTimer("PartitionListBar", 0, 5000); });
    connect(devices, &DeviceMonitor::removed, this, [this] { skin_.StartTimer("PartitionListBar", 1, 5000); });
    // From here eventFilter sees the events of every object in the application, dialogs included,
    // and so has to check which window a key belongs to.
    qApp->installEventFilter(this);
}

// Tears down from the outside in: no more application events, then the view loses its model, then
// the model goes, and the targets last. A view left with its model could ask for rows while the
// window's members are being destroyed.
CMainWnd::~CMainWnd() {
    qApp->removeEventFilter(this);
    // The list's model reads the found-file table, which goes before the child widgets.
    if (auto* files = skin_.Find<QTreeView>("FileList")) files->setModel(nullptr);
    delete fileModel_;
    fileModel_ = nullptr;
    // Engines close their devices and stores with their targets.
    targets_.clear();
}

// Column 0 holds the tick boxes and has no title. A title the language lacks keeps the text it
// had.
void CMainWnd::ApplyFileListTitles() {
    if (fileModel_ == nullptr) return;
    const auto section = UiTexts::Instance().Section("MainWnd");
    const char* names[] = {"", "FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type"};
    for (int c = 1; c < FoundFileModel::kColumnCount; ++c) {
        const auto it = section.find(names[c]);
        if (it != section.end()) fileModel_->SetHeaderText(c, QString::fromStdString(it->second));
    }
}

CDiskListUI* CMainWnd::DiskList() const { return skin_.Find<CDiskListUI>("DiskList"); }

// Returns at once; the handler runs later from the event loop. That is why the scan and search
// windows can be given this as their callback without the next step starting inside their call. Qt
// deletes the event after delivery.
void CMainWnd::PostMessageToWindow(int message) { QCoreApplication::postEvent(this, new PostedMessage(message)); }

int CMainWnd::CurrentPage() const {
    auto* tabs = skin_.Find<QStackedWidget>("TabPage");
    return tabs != nullptr ? tabs->currentIndex() : 0;
}

// The numbers link the steps: 1025 follows a scan and starts the search, 1026 follows a search and
// shows the results. Unknown numbers are swallowed, since no base class knows this event type.
bool CMainWnd::event(QEvent* event) {
    if (event->type() == kPostedMessageEvent) {
        switch (static_cast<PostedMessage*>(event)->Message()) {
            case 1025: OnScanFinished(); break;
            case 1026: OnSearchFinished(); break;
            case kMessageLanguageChanged: Relocalise(); break;
            default: break;
        }
        return true;
    }
    return QWidget::event(event);
}

// Enter and Escape are dropped only for widgets inside this window. A dialog or menu is a window
// of its own, so its keys still work there.
bool CMainWnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool ours = widget != nullptr && widget->window() == this;
        if (ours && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape)) {
            return true;  // neither key closes or activates anything here
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && watched->property("card").isValid()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A click, rather than setting the state, makes the box announce the change, so the
            // category rules run just as if the box itself had been hit.
            if (auto* box = skin_.Find<QCheckBox>(watched->property("card").toString())) box->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Minimising is a state change too, so the buttons are swapped only when the maximised flag really
// differs from the last one seen.
void CMainWnd::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool maximised = isMaximized();
    if (maximised == wasMaximised_) return;
    wasMaximised_ = maximised;
    if (QWidget* max = skin_.Control("maxbtn")) max->setVisible(!maximised);
    if (QWidget* restore = skin_.Control("restorebtn")) restore->setVisible(maximised);
}

// The single entry for what the skin's controls report. The type of the notification picks the
// branch first and the sender's name second, so a new control usually needs a line here or in
// OnClick.
void CMainWnd::OnNotify(const Notification& n) {
    const QString& type = n.type;
    const QString& name = n.sender;
    if (type == QLatin1String("windowinit")) {
        OnInit();
    } else if (type == QLatin1String("click")) {
        OnClick(name);
    } else if (type == QLatin1String("selectchanged")) {
        // When tabs change, one reports on and another off; only the one switched on shows a page.
        const bool on = n.data.toBool();
        if (name == QLatin1String("TabScan")) {
            if (on) ShowPage(1);
        } else if (name == QLatin1String("TabFileType")) {
            if (on) ShowPage(2);
        } else if (name == QLatin1String("TabRecover")) {
            if (on) ShowPage(3);
        } else if (name == QLatin1String("ChkAllListSel")) {
            // Its clicks are handled where it is wired.
        } else {
            // Reached by every other box, the category boxes among them. A sender that is not a
            // category changes no types here, but the master box and the start button are still
            // brought up to date.
            ApplyCategoryRules(name, n.control);
        }
    } else if (type == QLatin1String("checkboxselectchanged") && name == QLatin1String("TypeTree")) {
        OnTypeNodeCheck(n.item);
    } else if (type == QLatin1String("itemselect")) {
        if (name == QLatin1String("DiskList")) ShowRowInfo();
        if (name == QLatin1String("TypeTree")) ListTypeFiles(n.item);
    } else if (type == QLatin1String("list_item_dbclick") && name == QLatin1String("DiskList")) {
        OnDiskListDoubleClick(n.item);
    } else if (type == QLatin1String("timer") && name == QLatin1String("PartitionListBar")) {
        // 0 after devices arrived, 1 after they left.
        const int id = n.data.toInt();
        // The timer repeats until it is killed, so it is stopped before the list is filled.
        // Arrivals refill the list with mode 1, removals with mode 2.
        skin_.KillTimer(name, id);
        FillDiskList(id == 0 ? 1 : 2);
    } else if (type == QLatin1String("onhot")) {
        static const QHash<QString, const char*> help = {{"BtnDeletedRecovery", "MSG0101"},
                                                         {"BtnFormattedRecovery", "MSG0102"},
                                                         {"BtnDeepRecovery", "MSG0103"},
                                                         {"BtnCreateImageMode", "MSG0104"}};
        if (help.contains(name)) skin_.SetControlText("TxtMainInfo", Msg(help.value(name)));
    }
}

// The start page's buttons differ only in the state they leave: work mode 0 scans and 1 makes an
// image, while scan kind 0 is used for deleted files and 1 for the others. That state must be set
// before EnterDiskPage, which reads the work mode.
void CMainWnd::OnClick(const QString& name) {
    if (name == QLatin1String("BtnStart")) {
        workMode_ = 0;
        scanKind_ = 1;
        EnterDiskPage();
    } else if (name == QLatin1String("BtnDeletedRecovery")) {
        workMode_ = 0;
        scanKind_ = 0;
        EnterDiskPage();
    } else if (name == QLatin1String("BtnFormattedRecovery") || name == QLatin1String("BtnDeepRecovery")) {
        workMode_ = 0;
        scanKind_ = 1;
        EnterDiskPage();
    } else if (name == QLatin1String("BtnCreateImageMode")) {
        // The scan kind is left as it was; CreateImage sets it itself if the user goes on to scan
        // the new image.
        workMode_ = 1;
        EnterDiskPage();
    } else if (name == QLatin1String("BtnScan")) {
        if (DiskList() != nullptr) StartScan();
    } else if (name == QLatin1String("BtnRecover")) {
        StartRecovery();
    } else if (name == QLatin1String("BtnPrev")) {
        GoBack();
    } else if (name == QLatin1String("BtnLoadImage")) {
        LoadImageFile();
    } else if (name == QLatin1String("BtnCreateImage")) {
        CreateImage();
    } else if (name == QLatin1String("BtnAssist")) {
        ShowAssistMenu();
    } else if (name == QLatin1String("minbtn")) {
        showMinimized();
    } else if (name == QLatin1String("restorebtn")) {
        showNormal();
    } else if (name == QLatin1String("closebtn")) {
        close();
    }
    // "maxbtn" does nothing: the window keeps its size unless the caption is double-clicked.
}

// General section texts come first, and the product name and start page texts go on top of them.
// The selection begins with every container of the catalogue, in line with the option boxes the
// constructor ticked.
void CMainWnd::OnInit() {
    skin_.ApplySectionTexts(UiTexts::Instance().Section("MainWnd"));
    ApplyFileListTitles();
    skin_.SetControlText("LblProductName", Msg("MSG1209"));
    SetStartPageTexts();
    FillDiskList(0);
    selectedTypes_.clear();
    for (const FileTypeContainer& container : FileTypeCatalogue()) AddTypeContainer(selectedTypes_, container);
    ShowPage(0);
    if (QWidget* start = skin_.Control("BtnStart")) start->setFocus();
}

void CMainWnd::SetStartPageTexts() {
    const char* texts[][2] = {{"AllDes", "MSG1212"},      {"AllTitle", "MSG1220"},      {"PhotoDes", "MSG1213"},
                              {"PhotoTitle", "MSG1221"},  {"MusicDes", "MSG1214"},      {"MusicTitle", "MSG1222"},
                              {"DocumentDes", "MSG1215"}, {"DocumentTitle", "MSG1223"}, {"VideoDes", "MSG1216"},
                              {"VideoTitle", "MSG1224"},  {"ArchiveDes", "MSG1217"},    {"ArchiveTitle", "MSG1225"},
                              {"OthersDes", "MSG1218"},   {"OthersTitle", "MSG1226"},   {"BtnStart", "MSG1219"}};
    for (const auto& t : texts) {
        // An empty message keeps the text the control already has, so a gap in a language file
        // does not blank a card.
        const QString text = Msg(t[1]);
        if (!text.isEmpty()) skin_.SetControlText(QString::fromLatin1(t[0]), text);
    }
    // The boxes have no text of their own: screen readers read the card's title.
    const char* boxes[][2] = {{"ChkRecoverAll", "AllTitle"}, {"ChkPhoto", "PhotoTitle"},
                              {"ChkMusic", "MusicTitle"},    {"ChkOffice", "DocumentTitle"},
                              {"ChkVideo", "VideoTitle"},    {"ChkArchive", "ArchiveTitle"},
                              {"ChkOther", "OthersTitle"}};
    // Must run after the titles are set above, as it copies them; on a language change the
    // accessible names then follow.
    for (const auto& b : boxes) {
        auto* box = skin_.Find<QCheckBox>(b[0]);
        auto* title = skin_.Find<QLabel>(b[1]);
        if (box != nullptr && title != nullptr) {
            box->setText(QString());
            box->setAccessibleName(title->text());
        }
    }
}

// Page numbers are positions in the tab container: 0 start, 1 disks, 2 file types, 3 found files.
// Toolbars, banner and buttons are set first and the page is switched last, so the new page
// appears with its surroundings ready.
void CMainWnd::ShowPage(int page) {
    auto setVisible = [this](const char* name, bool visible) {
        if (QWidget* w = skin_.Control(name)) w->setVisible(visible);
    };
    auto* tabs = skin_.Find<QStackedWidget>("TabPage");
    // The start page has no banner or toolbars, so it returns before any of the code that styles
    // them.
    if (page == 0) {
        setVisible("ToolBar2", false);
        setVisible("ToolBar3", false);
        setVisible("ToolBtn", false);
        setVisible("SubBar1", true);
        setVisible("SubBar2", false);
        setVisible("Txt1", false);
        setVisible("Txt2", false);
        if (tabs != nullptr) tabs->setCurrentIndex(0);
        return;
    }
    setVisible("ToolBar2", true);
    setVisible("ToolBar3", true);
    setVisible("ToolBtn", true);
    setVisible("SubBar1", false);
    setVisible("SubBar2", true);
    setVisible("Txt1", true);
    setVisible("Txt2", true);
    static const struct {
        const char* background;
        const char* logo;
        const char* colour;
        const char* tint;
    } banners[] = {{"", "", "", ""},
                   {"banner_bg.png", "scan_files.png", "#0089BE", "#E8F5FA"},
                   {"banner_bg2.png", "advance_scan.png", "#E47100", "#FDF1E6"},
                   {"banner_bg1.png", "recover_file.png", "#316D1E", "#EDF6EA"}};
    // The empty first entry only keeps the index equal to the page number. The clamp holds a page
    // beyond 3 to the last banner instead of reading past the table.
    const auto& banner = banners[std::clamp(page, 1, 3)];
    if (QWidget* bar = skin_.Control("ToolBar2")) {
        // The tint shows wherever the picture is missing.
        bar->setStyleSheet(QStringLiteral("#ToolBar2 { background-color: %1; border-image: url(:/skin/%2) 0 0 0 0 "
                                          "stretch stretch; }")
                               .arg(QLatin1String(banner.tint), QLatin1String(banner.background)));
    }
    if (auto* logo = skin_.Find<QLabel>("ToolBar2Logo")) logo->setPixmap(SkinPicture(banner.logo, QSize(50, 50)));
    if (QWidget* txt1 = skin_.Control("Txt1")) {
        txt1->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(banner.colour)));
    }
    if (page == 1) {
        // Making an image uses the same page of disks, but without the scan button and the
        // recovery tab, and with another picture on the first tab.
        const bool scanning = workMode_ == 0;
        setVisible("BtnScan", scanning);
        setVisible("BtnRecover", false);
        setVisible("TabRecover", scanning);
        setVisible("SelectedFileInfo", false);
        if (auto* tab = skin_.Find<QPushButton>("TabScan")) {
            tab->setIcon(QIcon(QStringLiteral(":/skin/") + (scanning ? "btn_scan.png" : "btn_create_image.png")));
            tab->setIconSize(scanning ? QSize(32, 32) : QSize(28, 32));
            // Ticking the tab would otherwise send a notification that calls ShowPage(1) again
            // from within itself.
            const QSignalBlocker block(tab);
            tab->setChecked(true);
        }
    } else if (page == 2) {
        setVisible("BtnScan", true);
        setVisible("BtnRecover", false);
        setVisible("SelectedFileInfo", false);
    } else {
        setVisible("BtnScan", false);
        setVisible("BtnRecover", true);
        if (QWidget* recover = skin_.Control("BtnRecover")) recover->setEnabled(true);
        setVisible("SelectedFileInfo", true);
        ShowSelectionInfo();
    }
    SetBannerTexts(page);
    if (tabs != nullptr) tabs->setCurrentIndex(page);
}

// Kept apart from ShowPage so that a language change can renew the texts without touching
// visibility or the current page. Page 1 has two sets of texts, one for scanning and one for
// making an image.
void CMainWnd::SetBannerTexts(int page) {
    if (page == 1) {
        const bool scanning = workMode_ == 0;
        skin_.SetControlText("TabScan", Msg(scanning ? "MSG0503" : "MSG0211"));
        skin_.SetControlText("Txt1", Msg(scanning ? "MSG0501" : "MSG0212"));
        skin_.SetControlText("Txt2", Msg(scanning ? "MSG0502" : "MSG0213"));
    } else if (page == 2) {
        skin_.SetControlText("Txt1", Msg("MSG0601"));
        skin_.SetControlText("Txt2", Msg("MSG0602"));
    } else if (page == 3) {
        skin_.SetControlText("Txt1", Msg("MSG0801"));
        // The count is wrapped in markup first, then put into the message, and the whole is turned
        // into rich text. Twelve records give "{f 7}{c #316D1E}12{/c}{/f}", so the number stands
        // out in the page's green.
        const std::string count = FormatText("{f 7}{c #316D1E}%d{/c}{/f}", static_cast<int>(foundRecords_.size()));
        const std::string text = FormatText(UiTexts::Instance().MessageUtf8("MSG0802"), count);
        skin_.SetControlText("Txt2", MarkupToRichText(QString::fromStdString(text)));
    }
}

// Picks a row in advance: the first volume on a removable disk, or else the first child of the
// first top-level row. Rows of image files are shown for scanning and hidden when an image is to
// be made.
void CMainWnd::EnterDiskPage() {
    ShowImageRows(workMode_ == 0);
    if (CDiskListUI* list = DiskList()) {
        QTreeWidgetItem* chosen = nullptr;
        for (QTreeWidgetItem* row : volumeRows_) {
            ScanTarget* target = TargetOfRow(row);
            if (target != nullptr && target->IsDiskTarget() && IsRemovableDisk(target->volume->diskNumber)) {
                chosen = row;
                break;
            }
        }
        if (chosen == nullptr && list->topLevelItemCount() > 0) {
            QTreeWidgetItem* first = list->topLevelItem(0);
            chosen = first->childCount() > 0 ? first->child(0) : nullptr;
        }
        // A hidden row is not made current, since the user would be acting on something the list
        // does not show. The row chosen earlier then stays.
        if (chosen != nullptr && !chosen->isHidden()) {
            list->setCurrentItem(chosen);
            ShowRowInfo();
        }
    }
    ShowPage(1);
}

// Page 1 returns to the start and page 2 to the disks. Page 3 returns to the disks only when the
// scan was not started from the file-type page.
void CMainWnd::GoBack() {
    const int page = CurrentPage();
    if (page == 1) {
        ShowPage(0);
    } else if (page == 2 || (page == 3 && !startedFromTypePage_)) {
        auto* tab = skin_.Find<QPushButton>("TabScan");
        // A tab that is already ticked sends no notification when ticked again, so in that case
        // the page has to be shown directly.
        if (tab != nullptr && !tab->isChecked()) {
            tab->setChecked(true);  // shows page 1 through its notification
        } else {
            ShowPage(1);
        }
    }
}

// The master is ticked only while all category boxes are; a box the skin lacks does not count
// against it. Signals are blocked because the master's own notification would copy its state to
// the six boxes: unticking Photo would then untick the other five.
void CMainWnd::SyncMasterBox() {
    auto* master = skin_.Find<QCheckBox>("ChkRecoverAll");
    if (master == nullptr) return;
    bool all = true;
    for (const auto& c : kCategoryBoxes) {
        if (auto* box = skin_.Find<QCheckBox>(c.box); box != nullptr && !box->isChecked()) all = false;
    }
    const QSignalBlocker block(master);
    master->setChecked(all);
}

// Runs after any category or master box changed, and keeps three things in step: the chosen types,
// the master box and the start button.
void CMainWnd::ApplyCategoryRules(const QString& sender, QObject* control) {
    (void)control;
    if (sender == QLatin1String("ChkRecoverAll")) {
        // The master box carries its state to the six boxes.
        const bool on = skin_.Find<QCheckBox>("ChkRecoverAll")->isChecked();
        for (const auto& c : kCategoryBoxes) {
            if (auto* box = skin_.Find<QCheckBox>(c.box)) {
                // The boxes are changed silently and the loop below applies all of them in one
                // pass; otherwise each would come back here on its own.
                const QSignalBlocker block(box);
                box->setChecked(on);
            }
        }
    }
    for (const auto& c : kCategoryBoxes) {
        auto* box = skin_.Find<QCheckBox>(c.box);
        const FileTypeContainer* container = FindContainer(c.container);
        if (box == nullptr || container == nullptr) continue;
        // Only the sender's container is added or removed, or all of them for the master box.
        // Types of the other categories stay as they are.
        if (sender == QLatin1String("ChkRecoverAll") || sender == QLatin1String(c.box)) {
            if (box->isChecked()) {
                AddTypeContainer(selectedTypes_, *container);
            } else {
                RemoveTypeContainer(selectedTypes_, *container);
            }
        }
    }
    if (sender != QLatin1String("ChkRecoverAll")) SyncMasterBox();
    // Starting with no category at all is ruled out by disabling the button.
    bool any = false;
    for (const auto& c : kCategoryBoxes) {
        if (auto* box = skin_.Find<QCheckBox>(c.box); box != nullptr && box->isChecked()) any = true;
    }
    if (QWidget* start = skin_.Control("BtnStart")) start->setEnabled(any);
}

// Collects the targets, clears what the last scan left, runs the scan window and reports how it
// closed. The results do not come back from here: the search starts from the message the scan
// window posts.
void CMainWnd::StartScan() {
    CDiskListUI* list = DiskList();
    QTreeWidgetItem* current = list != nullptr ? list->currentItem() : nullptr;
    if (!rowSelected_ || current == nullptr) {
        CMessageBox::Show(kBoxInformation, this, Msg("MSG0505"));
        return;
    }
    std::vector<ScanTarget*> scanTargets;
    // A row with a target of its own is scanned alone. A row without one, such as a whole disk,
    // stands for the targets of its children, and having none counts as nothing selected.
    if (ScanTarget* target = TargetOfRow(current)) {
        scanTargets.push_back(target);
    } else {
        for (int i = 0; i < current->childCount(); ++i) {
            if (ScanTarget* child = TargetOfRow(current->child(i))) scanTargets.push_back(child);
        }
    }
    if (scanTargets.empty()) {
        CMessageBox::Show(kBoxInformation, this, Msg("MSG0505"));
        return;
    }
    // Every scan writes its logs there: a folder that cannot be made is said, not ignored.
    const std::string logs = ScanSession::DefaultScanLogDirectory();
    if (const int error = MakeDirectories(logs); error != 0) {
        CMessageBox::Show(kBoxWarning, this, Hint("ScanLogFolder").arg(QString::fromStdString(logs), ErrorText(error)));
        return;
    }
    // Noted before the scan because the page has moved on by the time GoBack asks for it.
    startedFromTypePage_ = CurrentPage() == 2;
    // The earlier engine is dropped before a new scan begins, so its devices and stores are
    // closed. A session kept from a scan of kind 0 is also told to forget that scan.
    if (lastScanTarget_ != nullptr && lastScanTarget_->engine) {
        lastScanTarget_->engine.reset();
        if (lastScanKind_ == 0 && lastQuickScanSession_) lastQuickScanSession_->ForgetScan();
    }
    // These are plain pointers into the targets the window owns, kept for OnScanFinished. They
    // stay usable only while those targets exist, which is why a device removal is put off during
    // a scan.
    lastScanTargets_ = scanTargets;
    lastScanTarget_ = scanTargets.back();
    scanRunning_ = true;
    std::shared_ptr<ScanSession> session;
    lastScanCloseCode_ = RunScanWindow(this, scanTargets, scanKind_, [this](int message) { PostMessageToWindow(message); },
                                       &session);
    lastScanKind_ = scanKind_;
    // Only a scan of kind 0 keeps its session, for the clean-up at the start of the next scan.
    lastQuickScanSession_ = scanKind_ == 0 ? session : nullptr;
    if (lastScanCloseCode_ == 3) {
        QString text = Msg("MSG0504");
        // A device this user may not read needs privileges, or an image of it.
        for (ScanTarget* target : scanTargets) {
            if (!target->IsDiskTarget()) continue;
            // A volume without a path of its own is tested through the device of its disk. The
            // first device this user cannot read adds the hint and ends the loop, so the message
            // names one device however many were scanned.
            std::string device = target->volume->volumePath;
            if (device.empty()) (void)DiskDevicePath(target->volume->diskNumber, &device);
            if (!device.empty() && ::access(device.c_str(), R_OK) != 0) {
                text += QStringLiteral("\n\n") + Hint("DevicePrivileges").arg(QString::fromStdString(device));
                break;
            }
        }
        CMessageBox::Show(kBoxWarning, this, text);
    } else if (lastScanCloseCode_ == kCloseUnreadable) {
        CMessageBox::Show(kBoxWarning, this, Msg("MSG0506"));
    }
    // Cleared after the message boxes, whose event loops can still deliver a device removal.
    scanRunning_ = false;
    // The search and recover windows that may follow hold the targets too;
    // the removal waits for the window loop to be free of them.
    if (removalPending_) QTimer::singleShot(0, this, [this] { RetryPendingRemoval(); });
}

// Looks again every 500 ms while a scan or a modal window is active, then refills the list as a
// removal does. If the removal was dealt with in the meantime, the call does nothing.
void CMainWnd::RetryPendingRemoval() {
    if (!removalPending_) return;
    if (scanRunning_ || QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(500, this, [this] { RetryPendingRemoval(); });
        return;
    }
    FillDiskList(2);
}

// Starts the search once at least one volume row has an engine. If none has, it returns before
// clearing anything, so earlier results stay on show.
void CMainWnd::OnScanFinished() {
    QTreeWidgetItem* withEngine = nullptr;
    for (QTreeWidgetItem* row : volumeRows_) {
        ScanTarget* target = TargetOfRow(row);
        if (target != nullptr && target->engine) {
            withEngine = row;
            break;
        }
    }
    if (withEngine == nullptr) return;
    // Ticks and rows go before the table is emptied: the list's model reads the records by row,
    // and rows left in it would point at records that are gone.
    ticks_.Reset(0);
    skin_.SetControlText("SelectedFileInfo", QString());
    if (fileModel_ != nullptr) fileModel_->SetRows({}, {});
    listedNode_ = nullptr;
    foundRecords_.Clear();
    recordsByType_.clear();
    if (CDiskListUI* list = DiskList(); list != nullptr && list->currentItem() == nullptr) {
        list->setCurrentItem(withEngine);
    }
    std::vector<ScanTarget*> searchTargets;
    // Only targets that still have an engine are searched, so one whose scan never got that far is
    // left out.
    for (ScanTarget* target : lastScanTargets_) {
        if (target->engine) searchTargets.push_back(target);
    }
    // The filter comes from the types chosen at this moment, not at the start of the scan. The
    // search window fills the record table directly and posts its end through the callback.
    const std::string filter = BuildSearchFilter(selectedTypes_);
    RunSearchWindow(this, searchTargets, filter, foundRecords_, [this](int message) { PostMessageToWindow(message); });
}

// Sizes the ticks to the new records before anything can list them, empties the list and preview
// of the former results, and groups the records before the type tree is filled.
void CMainWnd::OnSearchFinished() {
    // The search filled the compact table as it read the scan logs.
    ticks_.Reset(foundRecords_.size());
    if (fileModel_ != nullptr) fileModel_->SetRows({}, {});
    listedNode_ = nullptr;
    if (PreviewPane* pane = Preview()) pane->Clear();
    GroupFoundRecords();
    auto* tab = skin_.Find<QPushButton>("TabRecover");
    if (tab != nullptr) {
        tab->setEnabled(true);
        // As in GoBack, a tab already ticked would stay silent, so the page is shown directly;
        // otherwise ticking it brings up page 3 through its notification.
        if (tab->isChecked()) {
            ShowPage(3);
        } else {
            tab->setChecked(true);
        }
    } else {
        ShowPage(3);
    }
    FillTypeTree();
    SetBannerTexts(3);
}

// Asks for a folder, warns when it lies on a source, then hands the ticked files and all targets
// to the recover window. Cancelling the dialog or declining the warning leaves everything as it
// was.
void CMainWnd::StartRecovery() {
    QString folder = CurrentDialogs().pickRecoverFolder(this);
    if (folder.isEmpty()) return;
    // One trailing separator is cut, so "/media/out/" becomes "/media/out". The length test keeps
    // the root "/" from turning into an empty path.
    if (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
    recoverFolder_ = folder;
    std::vector<ScanTarget*> all;
    for (const auto& target : targets_) all.push_back(target.get());
    // Writing to the volume being recovered can overwrite the very data that is sought, so that
    // needs a clear yes. The box appears only if a target holds the folder, and 1 is the answer
    // that goes on.
    if (TargetHoldingFolder(all, folder.toStdString()) != nullptr &&
        CMessageBox::Show(kBoxConfirm, this, Msg("MSG0805")) != 1) {
        return;
    }
    const TickedSelection selection = TickedFiles();
    lastRecoverCloseCode_ = RunRecoverWindow(this, all, selection, folder.toStdString());
}

void CMainWnd::LoadImageFile() {
    const QString path = CurrentDialogs().pickImageFile(this);
    // A folder or a path that no longer exists is dropped silently, so no row is made for
    // something that cannot be opened.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    AddImageRow(path);
}

// Takes a volume, a loaded image file or a whole disk as source, proposes a name, asks for a
// destination until one is fit, runs the copy and then offers to scan the result.
void CMainWnd::CreateImage() {
    CDiskListUI* list = DiskList();
    QTreeWidgetItem* current = list != nullptr ? list->currentItem() : nullptr;
    if (!rowSelected_ || current == nullptr) {
        CMessageBox::Show(kBoxInformation, this, Msg("MSG0216"));
        return;
    }
    ScanTarget* source = TargetOfRow(current);
    // A whole-disk row has no target but carries its disk number. The row that groups image files
    // carries the text "ImageFile" instead, and since Qt calls any string convertible to a number,
    // that text has to be ruled out by itself.
    const bool diskRow = source == nullptr && current->data(0, kTagRole).canConvert<int>() &&
                         current->data(0, kTagRole).toString() != QLatin1String("ImageFile") &&
                         current->childCount() > 0;
    if (source == nullptr && !diskRow) {
        CMessageBox::Show(kBoxInformation, this, Msg("MSG0216"));
        return;
    }
    // The value -1 means the source is not a whole disk and is to be found in the list of sources
    // passed to the window.
    const int diskNumber = diskRow ? current->data(0, kTagRole).toInt() : -1;
    QString proposed;
    std::uint64_t sourceBytes = 0;
    if (source != nullptr && source->IsDiskTarget()) {
        // A volume without a file system is named "Free", so letter value 3 with ext4 starts the
        // name with "3 (ext4, " and the size follows.
        const DiskVolumeInfo& v = *source->volume;
        proposed = QString::fromStdString(FormatText("%d (%s, %s)", static_cast<int>(v.letter),
                                                     v.fileSystemName.empty() ? std::string("Free") : v.fileSystemName,
                                                     SizeText(static_cast<std::int64_t>(v.totalBytes))));
        sourceBytes = v.totalBytes;
    } else if (source != nullptr) {
        // For "card.img" this proposes "card copy", and the loop below adds the ending, so the
        // default name differs from the source.
        proposed = QFileInfo(QString::fromStdString(source->imagePath)).completeBaseName() + QStringLiteral(" copy");
        (void)GetFileSize64(source->imagePath, &sourceBytes);
    } else {
        // Disks are counted from 0 but shown from 1: number 0 becomes "Physical Disk 1".
        proposed = QStringLiteral("Physical Disk %1").arg(diskNumber + 1);
        (void)GetDiskLength(diskNumber, &sourceBytes);
    }
    QString path;
    // Each refusal explains itself and opens the dialog again with the same proposal. Cancelling
    // is the way out without a copy.
    for (;;) {
        path = CurrentDialogs().pickImageDestination(this, proposed + QStringLiteral(".img"));
        if (path.isEmpty()) return;
        const QString folder = QFileInfo(path).absolutePath();
        // The image must not land on what it copies.
        bool onSource = false;
        // What counts as the source depends on its kind. A volume rules out every folder on it,
        // and a whole disk every folder on any of its volumes. An image file rules out just its
        // own path, so a copy beside it is allowed.
        if (source != nullptr && source->IsDiskTarget()) {
            onSource = VolumeHoldsFolder(*source->volume, folder.toStdString());
        } else if (source != nullptr) {
            onSource = QFileInfo(path).absoluteFilePath() == QFileInfo(QString::fromStdString(source->imagePath)).absoluteFilePath();
        } else {
            for (int i = 0; i < current->childCount(); ++i) {
                ScanTarget* child = TargetOfRow(current->child(i));
                if (child != nullptr && child->IsDiskTarget() && VolumeHoldsFolder(*child->volume, folder.toStdString())) {
                    onSource = true;
                }
            }
        }
        const QStorageInfo storage(folder);
        const QString fs = QString::fromLatin1(storage.fileSystemType()).toLower();
        // Checked in this order, so one reason is given at a time. FAT volumes limit the size of a
        // single file whatever the free space: an 8 GiB stick is refused on vfat, and a 3 GiB
        // source on msdos. Free space must be larger than the source, not merely equal.
        if (onSource) {
            CMessageBox::Show(kBoxInformation, this, Msg("MSG0218"));
        } else if (fs == QLatin1String("vfat") && sourceBytes > 0x100000000ULL) {
            CMessageBox::Show(kBoxInformation, this, Msg("MSG0220"));
        } else if (fs == QLatin1String("msdos") && sourceBytes > 0x80000000ULL) {
            CMessageBox::Show(kBoxInformation, this, Msg("MSG0219"));
        } else if (storage.isValid() && storage.bytesAvailable() >= 0 &&
                   static_cast<std::uint64_t>(storage.bytesAvailable()) <= sourceBytes) {
            CMessageBox::Show(kBoxInformation, this, Msg("MSG0221"));
        } else {
            break;
        }
    }
    // Stays empty for a whole disk, which the disk number alone describes.
    std::vector<const ScanTarget*> sources;
    if (source != nullptr) sources.push_back(source);
    const int code = RunCreateImageWindow(this, path.toStdString(), diskNumber, sources);
    if (code == 3) {
        // Keeps events flowing for 100 ms, so that closing and repainting can be handled before
        // the message box opens.
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
        CMessageBox::Show(kBoxInformation, this, Msg("MSG0217"));
    }
    if (CMessageBox::Show(kBoxQuestion, this, Msg("MSG0214")) == 1) {
        // The new image is scanned like any image file, in scan mode.
        workMode_ = 0;
        scanKind_ = 1;
        EnterDiskPage();
        // The question is asked however the copy ended, so the row is added only if the image file
        // is really there. EnterDiskPage has run by then, so the new row replaces its
        // preselection.
        if (QFileInfo(path).isFile()) {
            QTreeWidgetItem* row = AddImageRow(path);
            if (list != nullptr && row != nullptr) list->setCurrentItem(row);
        }
    }
}

// exec() blocks until the menu closes, so the menu and the callbacks holding this window live
// through any click. The menu opens at the lower left corner of its button, or at the pointer if
// the skin has no such button.
void CMainWnd::ShowAssistMenu() {
    AssistActions actions;
    actions.openLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Goes to all main windows, this one included, and each handles it in Relocalise.
    actions.languageChanged = [] { BroadcastLanguageChanged(); };
    actions.exit = [this] { close(); };
    const std::unique_ptr<QMenu> menu = BuildAssistMenu(this, std::move(actions));
    QWidget* button = skin_.Control("BtnAssist");
    menu->exec(button != nullptr ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

// Repeats the text steps of OnInit in the same order after reloading the texts, but leaves page,
// disk list and selection alone.
void CMainWnd::Relocalise() {
    UiTexts::Instance().Reload();
    skin_.ApplySectionTexts(UiTexts::Instance().Section("MainWnd"));
    ApplyFileListTitles();
    skin_.SetControlText("LblProductName", Msg("MSG1209"));
    SetStartPageTexts();
    const int page = CurrentPage();
    // The start page has no banner; its texts were renewed above.
    if (page >= 1 && page <= 3) SetBannerTexts(page);
    // The details of the selected row are built from translated texts, so they are written again,
    // but only if a row is current.
    if (CDiskListUI* list = DiskList(); list != nullptr && list->topLevelItemCount() > 0 && list->currentItem()) {
        ShowRowInfo();
    }
}

}  // namespace sl::ui
