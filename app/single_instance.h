#pragma once

#include <QString>

enum class InstanceLock
{
    Taken,       // this process is the one instance
    HeldByOther, // another running instance holds the lock
    Unavailable, // the lock could not be made; the tool starts anyway
};

// Takes the per-user lock "reravazivuz" without waiting. The lock lives as long as the process:
// the kernel frees it when the process ends, however it ends.
InstanceLock take_instance_lock();

// The lock file: in the user's runtime folder, else one per user in the system's temporary folder.
QString instance_lock_path();
