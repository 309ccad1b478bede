// What assistive technology reads of the backend's widgets beyond what Qt's own widgets say of
// themselves. The dialog's frame is a plain QWidget to Qt, which AT-SPI would give the role
// "filler"; it answers as a QDialog does, with the role "dialog" and its title as its name, so that
// a screen reader announces it as a dialog and looks there for its default button. UI thread only.
#pragma once

namespace platform::ui::qt {

// Tells Qt's accessibility about the backend's widgets. Once the QApplication exists, before the
// first window is made.
void InstallAccessibility();

} // namespace platform::ui::qt
