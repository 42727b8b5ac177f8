// TfrmDevParam_Gift: layout, fill, read and the language texts.
#include "shell/gift_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "lang/lang_text.h"
#include "shell/font_charset.h"

namespace shell {

// Lays out twelve labelled rows with thirteen edits and moves a gift parameter set into and out of
// them. What ties the parts together is the edit index: EDIT_NAMES, EDIT_ROWS, the texts in fill
// and the numbered assignments in read must keep one order. The button merely accepts the dialog,
// so the code that opens it calls fill before and read after. Label texts and the font set are
// renewed whenever the dialog is shown.
const GiftLabelPair GIFT_LABELS[12] = {
    {"音乐", "Music"},
    {"价格", "Price"},
    {"游戏时间", "Play Time"},
    {"空中抓物", "Empty catch"},
    {"游戏模式", "Game Mode"},
    {"中奖概率", "Payout Rate"},
    {"强抓力电压", "Strong grasping voltage"},
    {"弱抓力电压", "Weak grasping voltage"},
    {"强抓力维持时间", "Strong grasping time"},
    {"到顶转弱", "Top turn weak "},
    {"局数开机保留", "Save balance"},
    {"连投几局送一局", "Buy N Free 1"},
};

namespace {

// These serve as object names and as the text read returns in badField, so a changed spelling
// reaches whoever uses either.
constexpr const char *EDIT_NAMES[TfrmDevParam_Gift::EDIT_COUNT] = {
    "edtMusic",       "edtCoinNums",       "edtTimes",       "edtPlayTime",  "edtCanEmpty",
    "edtPlayMode",    "edtWinRate",        "edtStrongPower", "edtWeekPower", "edtStrongTime",
    "edtToWeakAtTop", "edtPoweronNoClear", "edtBonusEvery",
};

// The row of each edit; the price row holds CoinNums and Times.
constexpr int EDIT_ROWS[TfrmDevParam_Gift::EDIT_COUNT] = {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Fifteen significant digits hide the binary remainder: 0.1 is shown as "0.1", where 17 digits
// would give 0.10000000000000001.
QString shortest(double value)
{
    return QString::number(value, 'g', 15);
}

} // namespace

TfrmDevParam_Gift::TfrmDevParam_Gift(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDevParam_Gift"));
    setWindowTitle(QStringLiteral("frmDevParam_Gift"));
    auto *layout = new QGridLayout(this);
    for (int i = 0; i < 12; ++i) {
        // The simplified text is a starting value until showEvent sets the language. Adding the
        // label to the layout makes the dialog its owner.
        m_labels[i] = new QLabel(QString::fromUtf8(GIFT_LABELS[i].simplified));
        m_labels[i]->setObjectName(QStringLiteral("RzLabel") + QString::number(i + 1));
        layout->addWidget(m_labels[i], i, 0);
    }
    for (int i = 0; i < EDIT_COUNT; ++i) {
        m_edits[i] = new QLineEdit;
        m_edits[i]->setObjectName(QString::fromLatin1(EDIT_NAMES[i]));
        // Edit 2 (Times) shares row 1 with edit 1 (CoinNums), so it moves to column 2.
        const bool secondOfRow = i == 2;
        layout->addWidget(m_edits[i], EDIT_ROWS[i], secondOfRow ? 2 : 1);
    }
    auto *apply = new QPushButton(QString::fromUtf8("应用"));
    apply->setObjectName(QStringLiteral("RzBitBtn1"));
    layout->addWidget(apply, 12, 1, 1, 2);
    // accept does not look at the edits; bad input shows up when read is called.
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmDevParam_Gift::fill(const core::TDevGiftParam &p)
{
    // The position in this array is the edit index, so a new field must be inserted at the same
    // place in the other tables.
    const QString texts[EDIT_COUNT] = {
        QString::number(p.Music),      QString::number(p.CoinNums),    QString::number(p.Times),
        QString::number(p.PlayTime),   QString::number(p.CanEmpty),    QString::number(p.PlayMode),
        QString::number(p.WinRate),    shortest(p.StrongPower),        shortest(p.WeakPower),
        shortest(p.StrongTime),        QString::number(p.ToWeakAtTop), QString::number(p.PoweronNoClear),
        QString::number(p.BonusEvery),
    };
    for (int i = 0; i < EDIT_COUNT; ++i)
        m_edits[i]->setText(texts[i]);
}

bool TfrmDevParam_Gift::read(core::TDevGiftParam &params, std::string &badField) const
{
    // Every edit is converted before any field is written: all or none.
    int64_t integers[EDIT_COUNT] = {};
    double doubles[EDIT_COUNT] = {};
    for (int i = 0; i < EDIT_COUNT; ++i) {
        bool ok = false;
        const QString text = m_edits[i]->text().trimmed();
        if (i >= 7 && i <= 9) {
            doubles[i] = text.toDouble(&ok);
        } else {
            integers[i] = text.toLongLong(&ok);
            // WinRate (edit 6) is unsigned and takes 0..65535, the other integers -32768..32767.
            // So 40000 is accepted for WinRate and refused for Music. An empty edit already fails
            // the conversion.
            const int64_t low = i == 6 ? 0 : INT16_MIN;
            const int64_t high = i == 6 ? UINT16_MAX : INT16_MAX;
            ok = ok && integers[i] >= low && integers[i] <= high;
        }
        if (!ok) {
            badField = EDIT_NAMES[i];
            return false;
        }
    }
    // The range check above makes this narrowing lossless.
    const auto i16 = [&](int i) { return static_cast<int16_t>(integers[i]); };
    params.Music = i16(0);
    params.CoinNums = i16(1);
    params.Times = i16(2);
    params.PlayTime = i16(3);
    params.CanEmpty = i16(4);
    params.PlayMode = i16(5);
    params.WinRate = static_cast<uint16_t>(integers[6]);
    params.StrongPower = doubles[7];
    params.WeakPower = doubles[8];
    params.StrongTime = doubles[9];
    params.ToWeakAtTop = i16(10);
    params.PoweronNoClear = i16(11);
    params.BonusEvery = i16(12);
    // Clears a name left from an earlier failed read in the same string.
    badField.clear();
    return true;
}

void TfrmDevParam_Gift::SetLanguageTexts()
{
    // With a code page that has no set, the font stays as it is and the labels are still renewed.
    applyFontCharset(this, fontCharsetOfCodePage(lang::UiCodePage));
    for (int i = 0; i < 12; ++i)
        m_labels[i]->setText(QString::fromStdString(lang::LangText(GIFT_LABELS[i].simplified, GIFT_LABELS[i].english)));
}

void TfrmDevParam_Gift::showEvent(QShowEvent *event)
{
    // Doing this on each show lets a change of UiCodePage take effect the next time the dialog
    // opens.
    QDialog::showEvent(event);
    SetLanguageTexts();
}

} // namespace shell
