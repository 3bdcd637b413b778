// The bitmap button: a push button that may carry a picture beside its caption.
#pragma once
#include "ui/Graphics.h"
#include "ui/StdCtrls.h"

namespace ui {

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent *owner) : TButton(owner) {}
    // The picture (owned by the button); call GlyphChanged after loading it.
    TBitmap &Glyph() { return FGlyph; }
    void GlyphChanged();

protected:
    void CreateWndDone() override { GlyphChanged(); }

private:
    TBitmap FGlyph;
};

}  // namespace ui
