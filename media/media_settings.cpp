/*
 * Builds the settings from their defaults and three environment variables, read anew at each call.
 */
#include "media/media_settings.h"

MediaSettings media_settings_from_environment()
{
    MediaSettings settings;
    settings.keep = true;
    settings.limits.allow_private = qEnvironmentVariableIntValue("DORV_ALLOW_PRIVATE_MEDIA") == 1;
    if (qEnvironmentVariableIntValue("DORV_NO_MEDIA") == 1)
        settings.keep = false;
    bool ok = false;
    const qint64 cap = qEnvironmentVariable("DORV_MEDIA_MAX_BYTES").toLongLong(&ok);
    // Text that is no number, zero or a negative value leaves the default cap in place.
    if (ok && cap > 0)
        settings.limits.max_bytes = cap;
    return settings;
}
