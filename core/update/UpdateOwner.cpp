#include "update/UpdateOwner.h"

#include "data/AppBundle.h"

#include <QFileInfo>

namespace corvane {

UpdateOwner updateOwnerOf(const AppBundle& bundle) {
    // Replacing files that the package manager owns would leave it with a record of files that are gone.
    if (!bundle.text(QStringLiteral("CVPackageManager")).isEmpty())
        return UpdateOwner::packageManager;
    if (bundle.path.isEmpty())
        return UpdateOwner::administrator;
    const QFileInfo folder(bundle.path);
    return folder.isWritable() && QFileInfo(folder.absolutePath()).isWritable() ? UpdateOwner::program
                                                                                : UpdateOwner::administrator;
}

} // namespace corvane
