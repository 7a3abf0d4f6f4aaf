// Accessible names that follow a button's text.
//
// A button's accessible name is its text, or its text after the name of its
// group where the same text stands on several buttons of a window ("File 1
// Select File"). Some buttons change their text ("Print Test" becomes "Stop
// Print Test", "Send" reads "Drawing..." while it is busy); a name set once
// would then name what the button no longer does. Qt gives no signal for a
// changed text, so the names are brought up to the texts whenever a button
// is shown or painted (which a changed text causes on a visible button) and
// after every tick of the main timer: no page or dialog has to remember it.
//
// The first time a button is seen, whatever its name holds before its text
// is kept as the group part; a name unrelated to the text gives way to the
// text. User-interface thread only.
#pragma once

class QAbstractButton;
class QWidget;

// Installs, once, the application-wide watch that keeps every button's name
// in step with its text. Needs the application object.
void FollowButtonTexts();

// Brings the names of `root`'s buttons (and those of its child windows) up
// to their texts now.
void SyncButtonNames(QWidget* root);
void SyncButtonName(QAbstractButton* button);
