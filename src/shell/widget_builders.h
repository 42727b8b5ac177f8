// Small builders of the windows' controls: a UTF-8 text, a control with its object name,
// and the labels, buttons and check boxes made that way.
#pragma once

#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace shell::widgets {

inline QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

inline QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

template <typename Widget> Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QLabel *label(const char *name, const char *text)
{
    return named(new QLabel(u8(text)), name);
}

inline QPushButton *button(const char *name, const char *text)
{
    return named(new QPushButton(u8(text)), name);
}

inline QCheckBox *checkBox(const char *name, const char *text, bool checked = false)
{
    auto *box = named(new QCheckBox(u8(text)), name);
    box->setChecked(checked);
    return box;
}

} // namespace shell::widgets
