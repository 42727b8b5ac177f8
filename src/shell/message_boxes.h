// IMessageBoxes: the one seam through which the shell shows its modal message boxes (the
// exit question, the lease refusal, the login's messages, the single-instance warning, the
// fatal database error), and QtMessageBoxes, the real one over QMessageBox.
// Window thread (Qt's main thread).
#pragma once

#include <string>

class QWidget;

namespace shell {

enum class MessageBoxKind
{
    Information,
    Warning,
    Critical,
    Question // Yes and No, No the default
};

enum class MessageBoxButton
{
    Ok,
    Yes,
    No
};

class IMessageBoxes
{
public:
    virtual ~IMessageBoxes() = default;

    // Shows a modal box over parent (may be null) with a UTF-8 caption and text and returns
    // the button pressed: Ok for the kinds with one button; Yes or No for a question, No when
    // it is closed without an answer.
    virtual MessageBoxButton show(QWidget *parent, MessageBoxKind kind, const std::string &caption,
                                  const std::string &text) = 0;
};

class QtMessageBoxes : public IMessageBoxes
{
public:
    MessageBoxButton show(QWidget *parent, MessageBoxKind kind, const std::string &caption,
                          const std::string &text) override;
};

} // namespace shell
