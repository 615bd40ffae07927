// The window kit: markup, layouts and their names, message boxes.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include "ui/CMessageBox.h"
#include "ui/CPopUpWnd.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Markup.h"
#include "ui/kit/SkinLayout.h"
#include "ui/kit/SkinLoader.h"
#include "ui/kit/UiTexts.h"

using namespace sl::ui;

class KitTest : public QObject {
    Q_OBJECT
private slots:
    void markup_data();
    void markup();
    void ownControlsAreMadeUnderTheirNames();
    void damagedOverrideFallsBackToBuiltIn();
    void messageBoxCodes_data();
    void messageBoxCodes();
    void messageBoxKindsAboveFourAreErrors();
    void popUpKeys();
    void missingLanguageFallsBackToEnglish();
    void diskListWheelGlidesByPixels();
};

// Each row is one run of markup(), with the source text and the exact HTML expected. The last rows
// fix the rule for bad input: what cannot be read as a tag is kept as text and not dropped.
void KitTest::markup_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain text is escaped") << "a<b>&c" << "a&lt;b&gt;&amp;c";
    QTest::newRow("font 7 is 13 bold") << "{f 7}x{/f}" << "<span style=\"font-size:13px; font-weight:bold;\">x</span>";
    QTest::newRow("font 4 is 12") << "{f 4}x{/f}" << "<span style=\"font-size:12px;\">x</span>";
    // Of eight hex digits the first two are the alpha, so #FF316D1E becomes #316D1E.
    QTest::newRow("colour drops alpha") << "{c #FF316D1E}7{/c}" << "<span style=\"color:#316D1E;\">7</span>";
    QTest::newRow("colour of six digits") << "{c #0089BE}7{/c}" << "<span style=\"color:#0089BE;\">7</span>";
    QTest::newRow("nested, closed by any closing tag")
        << "{f 7}{c #316D1E}%d{/c}{/f}" << "<span style=\"font-size:13px; font-weight:bold;\"><span style=\"color:#316D1E;\">%d</span></span>";
    // The closing tag's name is not compared with the opening one: {/5} ends {f 5} just as {/f}
    // would.
    QTest::newRow("odd closing tag ends the innermost") << "{f 5}Disk 1{/5}" << "<span style=\"font-size:12px; font-weight:bold;\">Disk 1</span>";
    QTest::newRow("unclosed tags are closed") << "{b}{u}x" << "<b><u>x</u></b>";
    QTest::newRow("space in pixels") << "{x 6}a" << "&nbsp;&nbsp;a";
    // However small the width, at least one space is written, so the gap does not vanish.
    QTest::newRow("small space is one") << "{x 1}a" << "&nbsp;a";
    QTest::newRow("missing picture is left out") << "{i no_such_picture.png 1 0}a" << "a";
    QTest::newRow("link") << "{a https://example.org}go{/a}" << "<a href=\"https://example.org\">go</a>";
    QTest::newRow("line breaks") << "a{n}b\nc" << "a<br/>b<br/>c";
    QTest::newRow("unknown tag stays text") << "{zz}" << "{zz}";
    QTest::newRow("brace without end stays text") << "{f 1" << "{f 1";
    QTest::newRow("bad colour stays text") << "{c red}x" << "{c red}x";
}

// The strings are compared whole, so even a change of spacing inside a style attribute fails the
// row.
void KitTest::markup() {
    QFETCH(QString, markup);
    QFETCH(QString, html);
    QCOMPARE(MarkupToRichText(markup), html);
}

// Casts each control to the kit's own class, which fails if the loader made a plain Qt widget or
// if the name in the layout has changed. Code that looks controls up by name and type depends on
// both.
void KitTest::ownControlsAreMadeUnderTheirNames() {
    QWidget host;
    SkinLayout skin(&host);
    QVERIFY(skin.Load("ScanDisk.ui"));
    QVERIFY(qobject_cast<CDiskListUI*>(skin.Control("DiskList")) != nullptr);
    QWidget host2;
    SkinLayout skin2(&host2);
    QVERIFY(skin2.Load("RecoverFile.ui"));
    QVERIFY(qobject_cast<CFileTreeUI*>(skin2.Control("TypeTree")) != nullptr);
    QVERIFY(qobject_cast<QTreeView*>(skin2.Control("FileList")) != nullptr);
    // Names that are found are not reported; the made-up one shows that a missing control is
    // listed and does not stop the binding.
    skin2.Bind({"TypeTree", "FileList", "NoSuchControl"});
    QCOMPARE(skin2.Missing(), QStringList{"NoSuchControl"});
}

void KitTest::damagedOverrideFallsBackToBuiltIn() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("xml"));
    QFile damaged(dir.path() + "/xml/ScanProcessWnd.ui");
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The text breaks off inside a tag, so it is not well-formed XML and the layout cannot be
    // built from it.
    damaged.write("<ui version=\"4.0\"><widget class=\"QWidget\" name=\"x\"><layout");
    damaged.close();
    SkinLoader::SetOverrideFolder(dir.path());
    QWidget host;
    SkinLayout skin(&host);
    // Has to come before the load. It also makes the warning compulsory, since the test fails if
    // no matching message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be loaded.*built-in"));
    const bool loaded = skin.Load("ScanProcessWnd.ui");
    // The folder setting is shared by the whole program, so it is reset before the result is
    // checked; a failed check returns early and would leave it set for the tests that follow.
    SkinLoader::SetOverrideFolder(QString());
    QVERIFY(loaded);
    skin.Bind({"stage", "progress", "percent", "cancelbtn"});
    QVERIFY(skin.Missing().isEmpty());
}

// The code depends on the way out: Escape gives 1, the same as OK, while the close button gives 2,
// the same as Cancel. Callers that ask a question rely on this difference.
void KitTest::messageBoxCodes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::newRow("question ok") << 4 << "okbtn" << 1;
    QTest::newRow("question cancel") << 4 << "cancelbtn" << 2;
    QTest::newRow("question close button") << 4 << "closebtn" << 2;
    QTest::newRow("question escape") << 4 << "escape" << 1;
    QTest::newRow("confirm close button") << 1 << "closebtn" << 2;
    QTest::newRow("information escape") << 2 << "escape" << 1;
    QTest::newRow("warning enter on ok") << 3 << "enter" << 1;
    QTest::newRow("question enter on no") << 4 << "tab-enter" << 2;
}

// Runs the box as a real modal dialog and compares what exec returns. An action other than the
// three key cases is taken as the name of the button to click.
void KitTest::messageBoxCodes() {
    QFETCH(int, kind);
    QFETCH(QString, action);
    QFETCH(int, code);
    CMessageBox box(kind, nullptr, "Do you want to stop the scan?");
    QVERIFY(box.Skin().Missing().isEmpty());
    // Queued before exec, because exec blocks; the action runs as soon as the box's own event loop
    // starts.
    QTimer::singleShot(0, &box, [&] {
        if (action == "escape") {
            QTest::keyClick(&box, Qt::Key_Escape);
        } else if (action == "enter") {
            // Nothing has set the focus here, so this shows that OK has it when the box opens and
            // that Enter therefore accepts.
            QVERIFY(box.focusWidget() == box.Skin().Control("okbtn"));
            QTest::keyClick(box.focusWidget(), Qt::Key_Return);
        } else if (action == "tab-enter") {
            // The focus is set directly and no Tab key is sent; the point is that Enter presses
            // the focused button and not always OK.
            box.Skin().Find<QPushButton>("cancelbtn")->setFocus();
            QTest::keyClick(box.focusWidget(), Qt::Key_Return);
        } else {
            box.Skin().Find<QPushButton>(action)->click();
        }
    });
    QCOMPARE(box.exec(), code);
}

// Kind 7 is out of range and is turned into 0, whose layout has no Cancel button, so such a box
// leaves no choice to the user.
void KitTest::messageBoxKindsAboveFourAreErrors() {
    CMessageBox box(7, nullptr, "x");
    QCOMPARE(box.Kind(), 0);
    QCOMPARE(box.Skin().File(), QString("MessageBox_Error.ui"));
    QVERIFY(box.Skin().Control("cancelbtn") == nullptr);
    QCOMPARE(box.Skin().Find<QLabel>("title")->text(), QString("Error"));
}

// Sends Enter first and Escape second, as Escape ends the window. The result is 2, unlike a
// message box, where Escape gives 1.
void KitTest::popUpKeys() {
    CPopUpWnd window(nullptr, "SearchProcessWnd.ui", "SearchProcessWnd");
    window.Create(450, 220);
    QCOMPARE(window.size(), QSize(450, 220));
    QTimer::singleShot(0, &window, [&] {
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(window.isVisible());  // Enter does nothing
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    QCOMPARE(window.ShowModal(), 2);
}

// The fallback works text by text: within the one section ScanWnd, the button keeps its German
// text while the title comes from the English file.
void KitTest::missingLanguageFallsBackToEnglish() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("Languages"));
    QFile config(dir.path() + "/config.ini");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[DefaultLanguage]\nDefault=Deutsch\n");
    config.close();
    // The fallback needs the English file in the same folder, so the real one is copied beside the
    // damaged one.
    QVERIFY(QFile::copy(SL_SOURCE_DIR "/Languages/English.ini", dir.path() + "/Languages/English.ini"));
    // A damaged German file: one text survives, the rest is noise.
    QFile german(dir.path() + "/Languages/Deutsch.ini");
    QVERIFY(german.open(QIODevice::WriteOnly));
    german.write("\x01\x02garbage\n[ScanWnd]\ncancelbtn=Abbrechen\n");
    german.close();
    sl::LanguageManager manager((dir.path() + "/").toStdString());
    // Set up before UiTexts is made, as the warning is expected while the texts are being read.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Deutsch.*missing or has no messages; using English"));
    UiTexts texts(manager);
    QCOMPARE(texts.Message("MSG0709"), QString("Do you want to stop the scan?"));
    const auto scan = texts.Section("ScanWnd");
    QCOMPARE(QString::fromStdString(scan.at("cancelbtn")), QString("Abbrechen"));
    QCOMPARE(QString::fromStdString(scan.at("Title")), QString("Scanning"));
}

// A notch moves the list a few rows' worth of pixels over several ticks,
// and a notch the other way brings it back to the top.
void KitTest::diskListWheelGlidesByPixels() {
    CDiskListUI list;
    list.setColumnCount(1);
    // Two hundred rows in a list 200 pixels high leave plenty of room to scroll, so the end of the
    // bar does not cut a notch short.
    for (int i = 0; i < 200; ++i) list.AddNode(nullptr, {QStringLiteral("Disk %1").arg(i)}, QString(), i);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(list.verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QScrollBar* bar = list.verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    // An angle delta of 120 is one step of an ordinary mouse wheel, and a negative one scrolls
    // down. The pixel delta is left empty, as such a mouse sends none.
    auto notch = [&](int delta) {
        const QPointF at(50, 50);
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &wheel);
    };
    notch(-120);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 1000);
    // Read as soon as the bar has moved. If the whole distance were covered in one jump, the value
    // a second later would be the same and the check below would fail.
    const int early = bar->value();
    QTest::qWait(1000);
    const int settled = bar->value();
    QVERIFY2(settled > early, qPrintable(QStringLiteral("%1 then %2").arg(early).arg(settled)));
    // The range allows for different row heights but still rules out a barely visible step or a
    // jump of a whole page, which is about 200 pixels here.
    QVERIFY2(settled >= 20 && settled <= 100, qPrintable(QString::number(settled)));
    notch(120);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 0, 2000);
}

QTEST_MAIN(KitTest)
#include "KitTest.moc"
