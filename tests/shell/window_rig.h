// WindowRig: the whole main window over the shell's fakes under the offscreen platform, in
// the system language asked for, with the settings file (and the installation file) of a
// temporary folder; every device slot empty ("none"). The calls of its creation are cleared
// from the log. control() finds a named child (a test failure when none), text() turns a
// QString into UTF-8, expectCaptions() checks named captions in the system's language.
// A test that needs its own clock puts it in a base class before WindowRig (so that it
// exists before the application) and passes it on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include "core/clock.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "message_boxes_fake.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace shelltest {

template <typename Widget> Widget *control(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

inline std::string text(const QString &value)
{
    return value.toStdString();
}

// A widget's caption in simplified Chinese and in English (traditional Chinese is the
// simplified one converted).
struct Caption
{
    const char *name;
    const char *simplified;
    const char *english;
};

// The caption for the system language 2052, 1033 or 1028.
std::string captionIn(int32_t systemLangId, const char *simplified, const char *english);
// The text of a button or label, the title of a group box, the tab text of a page; "?" else.
std::string captionOf(QWidget &window, QWidget *widget);
// Every named widget is there and shows its caption in the system's language.
void expectCaptions(QWidget &window, int32_t systemLangId, const std::vector<Caption> &captions);

struct WindowRigSetup
{
    int32_t systemLangId = 2052;
    std::string ini = "[Regional]\nLangID=936\n";
    std::string installIni; // empty: no installation file
    core::Clock *clock = nullptr;
};

struct WindowRig
{
    explicit WindowRig(const WindowRigSetup &setup);
    ~WindowRig();
    WindowRig(const WindowRig &) = delete;
    WindowRig &operator=(const WindowRig &) = delete;

    testsupport::TempDir dir;
    ScriptedMessageBoxes boxes;
    CallLog log;
    FakeDataModule data{log};
    ManualTickSource ticks;
    std::unique_ptr<shell::Application> app;
    std::unique_ptr<shell::TfrmCtrlMain> window;
};

} // namespace shelltest
