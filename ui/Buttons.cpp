#include "ui/Buttons.h"

namespace ui {

TBitBtn::TBitBtn(TComponent *owner) : TButton(owner) {}

}  // namespace ui
