/*
 * Sets up a file dialog for one open or save, turning a filter list written with '|' and ';' into
 * Qt's name filters.
 */
#include "file_dialogs.h"

#include <QDir>

QStringList NameFiltersFromList(const std::string& filterList) {
    const QStringList parts = QString::fromStdString(filterList).split('|');
    QStringList filters;
    // Descriptions and patterns alternate: "Text (*.txt)|*.txt;*.dat" becomes "Text (*.txt
    // *.dat)". A last description without patterns is dropped, and an empty list gives no filters.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.endsWith(')')) {
            // The patterns get a bracket of their own below; a description that is only a bracket
            // is kept.
            const int open = description.lastIndexOf('(');
            if (open > 0) description = description.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        filters << description + " (" + patterns.join(' ') + ")";
    }
    return filters;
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
    if (!directory.isEmpty() && QDir(directory).exists()) dialog.setDirectory(directory);
    // Clears a name left selected by an earlier use.
    dialog.selectFile(QString());
}
