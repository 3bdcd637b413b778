/*
 * Hands the button's picture to its window, once that window exists.
 */
#include "ui/Buttons.h"

namespace ui {

void TBitBtn::GlyphChanged()
{
    if (FHandle) SendMessageA(FHandle, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)FGlyph.Handle());
}

}  // namespace ui
