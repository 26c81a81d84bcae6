#pragma once
// The main window's file dialogs, set up for one use each time they open.

#include <QFileDialog>
#include <QStringList>
#include <string>

// "Description|patterns|Description|patterns" (patterns joined by ";") as
// the name filters of a QFileDialog: "Description (pattern pattern)". A
// description that already ends in its own "(...)" loses it, so the patterns
// Qt reads are exactly the ones given.
QStringList NameFiltersFromList(const std::string& filterList);

// Hides the file-name completion list whenever the dialog closes (once
// per dialog; later calls do nothing).
void CloseCompletionWithDialog(QFileDialog& dialog);

// Mode, title, start directory and filters (first one selected); the
// dialog asks before overwriting when it saves; its completion list closes
// with it.
void PrepareFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode accept,
                       QFileDialog::FileMode mode, const QString& title, const QString& directory,
                       const std::string& filterList);
