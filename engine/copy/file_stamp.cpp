// What two stamps of files say of each other, the same on every system.
#include "platform.h"

bool SameIdentity(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool Unchanged(const FileStamp& a, const FileStamp& b)
{
    return SameIdentity(a, b) && a.size == b.size && a.modifiedNs == b.modifiedNs;
}
