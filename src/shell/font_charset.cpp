// Font character sets as family lists.
#include "shell/font_charset.h"

#include <QApplication>
#include <QFontDatabase>
#include <QVariant>
#include <QWidget>

namespace shell {

namespace {

// Gives widgets a font that can show the script of a code page. The code page becomes a set
// number, the number selects a family list, and applyFontCharset puts that list into the widget's
// font. It also stores the number as a dynamic property, from which fontCharsetOf reads it back.
constexpr const char *CHARSET_PROPERTY = "fontCharset";

QStringList familiesOf(QFontDatabase::WritingSystem system)
{
    QStringList families;
    for (const QString &family : QFontDatabase::families(system)) {
        // Vertical-writing variants and bitmap-only faces are no text fonts for the window.
        if (family.startsWith(QLatin1Char('@')) || !QFontDatabase::isScalable(family))
            continue;
        families << family;
    }
    return families;
}

} // namespace

int fontCharsetOfCodePage(int codePage)
{
    switch (codePage) {
    case 437:
        return CHARSET_DEFAULT;
    case 936:
        return CHARSET_GB2312;
    case 950:
        return CHARSET_BIG5;
    default:
        return 0;
    }
}

const QStringList &charsetFamilies(int charset)
{
    // The font database does not change while the program runs.
    static const QStringList none;
    // Both lists are built on the first call, whatever the set, so the application object must
    // exist by then. The returned references stay valid afterwards.
    static const QStringList simplified = familiesOf(QFontDatabase::SimplifiedChinese);
    static const QStringList traditional = familiesOf(QFontDatabase::TraditionalChinese);
    switch (charset) {
    case CHARSET_GB2312:
        return simplified;
    case CHARSET_BIG5:
        return traditional;
    default:
        return none;
    }
}

QFont fontForCharset(const QFont &base, int charset)
{
    QFont font = base;
    // The application's family comes first, so the others serve for glyphs it lacks. This list
    // replaces the families of base, while its size and weight stay.
    QStringList families{QApplication::font().family()};
    for (const QString &family : charsetFamilies(charset))
        if (!families.contains(family))
            families << family;
    font.setFamilies(families);
    return font;
}

void applyFontCharset(QWidget *widget, int charset)
{
    // Lets callers pass the result of fontCharsetOfCodePage straight on: an unknown code page
    // gives 0 and the widget keeps its font and recorded set.
    if (widget == nullptr || charset == 0)
        return;
    widget->setFont(fontForCharset(widget->font(), charset));
    widget->setProperty(CHARSET_PROPERTY, charset);
}

int fontCharsetOf(const QWidget *widget)
{
    // A property that was never set is an invalid QVariant, which toInt turns into 0.
    return widget == nullptr ? 0 : widget->property(CHARSET_PROPERTY).toInt();
}

} // namespace shell
