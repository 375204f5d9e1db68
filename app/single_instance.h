#pragma once

#include <QString>

// The name of the per-user single-instance lock; the launcher asks the tool for its path.
constexpr const char* instance_lock_name = "reravazivuz";

enum class InstanceLock
{
    Taken,       // this process is the one instance
    HeldByOther, // another running instance holds the lock
    Unavailable, // the lock could not be made or is not to be trusted; the tool starts anyway
};

// Takes the per-user lock "reravazivuz" without waiting. The lock lives as long as the process:
// the kernel frees it when the process ends, however it ends.
InstanceLock take_instance_lock();

// The lock file, named by the user's id alone: the same user gets the same lock whatever the
// environment says, another user a lock of their own.
QString instance_lock_path();
