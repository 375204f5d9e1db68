/*
 * Turns stored media records into what the post view can show, in the same order. An item gets
 * either a file path or a reason, and PostView picks a picture or a placeholder by whether the
 * path is empty.
 */
#include "ui/post_media.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QList<ShownMedia> post_media(const QList<StoredMedia>& stored, const QString& folder_path)
{
    QList<ShownMedia> shown;
    const QDir folder(folder_path);
    for (const StoredMedia& media : stored) {
        ShownMedia item;
        item.address = media.ref.url;
        item.type = media.shown_type();
        item.alt = media.ref.alt;
        const QString kept = media.relative_path();
        switch (media.state) {
        case MediaState::Kept:
            // The record's state is not enough: the file may have gone from the disk since.
            if (QFileInfo(folder.filePath(kept)).isFile())
                item.file = folder.filePath(kept);
            else
                item.reason = QCoreApplication::translate("PostView", "the kept file is missing from %1")
                                  .arg(QDir::toNativeSeparators(folder.path()));
            break;
        case MediaState::Pending:
            // With tries at 0 there is no attempt to explain; from 1 on, the stored reason is
            // shown.
            item.reason = media.tries > 0 ? media.reason : QCoreApplication::translate("PostView", "not fetched yet");
            break;
        case MediaState::Failed:
        case MediaState::Gone:
            item.reason = media.reason.isEmpty() ? media_state_name(media.state) : media.reason;
            break;
        }
        shown << item;
    }
    return shown;
}
