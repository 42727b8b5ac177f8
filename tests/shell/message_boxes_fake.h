// ScriptedMessageBoxes: the message-box seam for tests; it answers questions with a given
// button and records every box it was asked to show.
#pragma once

#include <string>
#include <vector>

#include "shell/message_boxes.h"

namespace shelltest {

struct ShownBox
{
    shell::MessageBoxKind kind;
    std::string caption;
    std::string text;
};

class ScriptedMessageBoxes : public shell::IMessageBoxes
{
public:
    // The button a question is answered with; the other kinds answer Ok.
    shell::MessageBoxButton answer = shell::MessageBoxButton::No;
    std::vector<ShownBox> shown;

    shell::MessageBoxButton show(QWidget *, shell::MessageBoxKind kind, const std::string &caption,
                                 const std::string &text) override
    {
        shown.push_back({kind, caption, text});
        return kind == shell::MessageBoxKind::Question ? answer : shell::MessageBoxButton::Ok;
    }
};

} // namespace shelltest
