// TfrmDevParam_Gift: the dialog of the default parameter set of gift (claw) machines. Its
// thirteen edits (edtMusic .. edtBonusEvery), the labels RzLabel1 .. RzLabel12 in the
// language of UiCodePage (LangText) and the button RzBitBtn1 "应用". fill shows a parameter
// set, read gives it back: all fields or, when one is not a number, none (the name of the
// first bad edit is given).
// Window thread.
#pragma once

#include <string>

#include <QDialog>

#include "core/shared_records.h"

class QLineEdit;
class QLabel;
class QPushButton;

namespace shell {

// The labels' pairs in table order (the price row has one label for two edits).
struct GiftLabelPair
{
    const char *simplified;
    const char *english;
};
extern const GiftLabelPair GIFT_LABELS[12];

class TfrmDevParam_Gift : public QDialog
{
    Q_OBJECT

public:
    static constexpr int EDIT_COUNT = 13;

    explicit TfrmDevParam_Gift(QWidget *parent = nullptr);

    // The edits from a parameter set: integers as decimal, the doubles in shortest form.
    void fill(const core::TDevGiftParam &params);
    // The edits into params when every one holds a number; else params stays and badField
    // names the first edit that does not.
    bool read(core::TDevGiftParam &params, std::string &badField) const;
    // FormShow: the font character set and the labels by UiCodePage.
    void SetLanguageTexts();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_edits[EDIT_COUNT] = {};
    QLabel *m_labels[12] = {};
};

} // namespace shell
