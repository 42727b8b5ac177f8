// QtMessageBoxes: the message boxes as QMessageBox shows them.
#include "shell/message_boxes.h"

#include <QMessageBox>
#include <QString>

namespace shell {

MessageBoxButton QtMessageBoxes::show(QWidget *parent, MessageBoxKind kind, const std::string &caption,
                                      const std::string &text)
{
    const QString title = QString::fromStdString(caption);
    const QString body = QString::fromStdString(text);
    switch (kind) {
    case MessageBoxKind::Information:
        QMessageBox::information(parent, title, body);
        return MessageBoxButton::Ok;
    case MessageBoxKind::Warning:
        QMessageBox::warning(parent, title, body);
        return MessageBoxButton::Ok;
    case MessageBoxKind::Critical:
        QMessageBox::critical(parent, title, body);
        return MessageBoxButton::Ok;
    case MessageBoxKind::Question:
        break;
    }
    // The exit question stays above the other windows, as the tray brings it up.
    QMessageBox box(QMessageBox::Question, title, body, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes ? MessageBoxButton::Yes : MessageBoxButton::No;
}

} // namespace shell
