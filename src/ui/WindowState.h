#pragma once

class QMainWindow;
class QWidget;

namespace morvik {
class ControlStore;
}

namespace morvik::ui {

// The window's controls are model data: every named edit, check box, combo box and spin box
// under `root` is written into the work bench's control store by its control name, and set from
// it on load. Controls the store does not hold keep their value; elements of controls this
// window does not have stay in the store, so a model saved by another layout loses nothing.
void StoreWindowControls(const QWidget& root, ControlStore& store);
// Sets the controls with their signals blocked: the caller applies the new values to what
// depends on them.
void RestoreWindowControls(QWidget& root, const ControlStore& store);

// The main window's size, place and state ("MainForm").
void StoreMainForm(const QMainWindow& window, ControlStore& store);
void RestoreMainForm(QMainWindow& window, const ControlStore& store);

} // namespace morvik::ui
