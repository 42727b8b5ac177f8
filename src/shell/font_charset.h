// Font character sets of the windows. A code page names a character set (437 the default
// set 1, 936 GB2312 134, 950 Big5 136); Qt fonts have no character-set number, so a set is
// carried as the widget's property "fontCharset" and given effect through the font's family
// list: the widget's own family first, then the installed families that write the set's
// script (simplified Chinese for GB2312, traditional Chinese for Big5), which Qt takes the
// Chinese glyphs from. The default set has the application font's families alone.
// Window thread.
#pragma once

#include <QFont>
#include <QStringList>

class QWidget;

namespace shell {

constexpr int CHARSET_DEFAULT = 1;
constexpr int CHARSET_GB2312 = 134;
constexpr int CHARSET_BIG5 = 136;

// 437 -> 1, 936 -> 134, 950 -> 136; any other code page 0 (the set is left as it is).
int fontCharsetOfCodePage(int codePage);

// The installed families for a set (empty for the default set or when none is installed).
const QStringList &charsetFamilies(int charset);

// base with the family list of the set.
QFont fontForCharset(const QFont &base, int charset);

// Gives the widget's font the set and records it in "fontCharset"; 0 changes nothing.
void applyFontCharset(QWidget *widget, int charset);

// The recorded set of the widget, 0 when none was given.
int fontCharsetOf(const QWidget *widget);

} // namespace shell
