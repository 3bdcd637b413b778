// Buttons with pictures.
#pragma once
#include "ui/StdCtrls.h"

namespace ui {

// A push button that may carry a picture beside its caption; without one it
// shows its caption alone, as a plain button does.
class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent *owner);
};

}  // namespace ui
