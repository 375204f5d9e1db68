#pragma once

#include <QFont>
#include <QWidget>

class QPlainTextEdit;

// The window's design: its fonts and its controls placed where they were drawn.

// The window asks for the fonts it was designed with. Where they are missing, a condensed sans of
// similar width stands in, and glyph fallback finds an installed font for Arabic letters.
void substitute_design_fonts();
QFont tahoma();
QFont ms_sans_serif();

// The window's size as it was drawn, and the height of its tabs inside it: the post view makes both
// taller by the same amount.
constexpr int form_width = 860;
constexpr int form_height = 372;
constexpr int tabs_height = 353;

template <typename W> W* place(QWidget* parent, int left, int top, int width, int height)
{
    auto* w = new W(parent);
    w->setGeometry(left, top, width, height);
    return w;
}

// A read-only text view of the window: one line per entry, scrolled as it grows.
QPlainTextEdit* make_memo(QWidget* parent, int left, int top, int width, int height);
