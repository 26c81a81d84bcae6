/*
 * Sets up a file dialog for its next use: a "|"-separated filter list is turned into Qt's form,
 * and whatever the previous use left behind is replaced.
 */
#include "app/shell/file_dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>

QStringList NameFiltersFromList(const std::string& filterList) {
    const QStringList parts = QString::fromStdString(filterList).split('|');
    QStringList filters;
    // Takes the parts in pairs; a last description without patterns is dropped. "Data
    // (*.raw)|*.raw;*.edt" becomes "Data (*.raw *.edt)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.endsWith(')')) {
            const int open = description.lastIndexOf('(');
            // A description that is nothing but "(...)" is kept, as cutting it would leave no
            // text.
            if (open > 0) description = description.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        filters << description + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

void CloseCompletionWithDialog(QFileDialog& dialog) {
    // The name edit's completion list is a window of its own: typing a name
    // and Enter accepts the dialog with the list still up over the views.
    static const char* const kHooked = "velarnCompletionHooked";
    // The mark lives on the dialog itself, so repeated preparation does not stack up connections.
    if (dialog.property(kHooked).toBool()) return;
    dialog.setProperty(kHooked, true);
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
        // Looked up at closing time, so a completer created after the hook is found too.
        for (QCompleter* completer : dialog.findChildren<QCompleter*>())
            if (completer->popup()) completer->popup()->hide();
    });
}

void PrepareFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode accept,
                       QFileDialog::FileMode mode, const QString& title, const QString& directory,
                       const std::string& filterList) {
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setDefaultSuffix(QString());
    dialog.setWindowTitle(title);
    const QStringList filters = NameFiltersFromList(filterList);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.constFirst());
    // If the folder is gone, the dialog stays where it was.
    if (!directory.isEmpty() && QDir(directory).exists()) dialog.setDirectory(directory);
    dialog.selectFile(QString());
    CloseCompletionWithDialog(dialog);
}
